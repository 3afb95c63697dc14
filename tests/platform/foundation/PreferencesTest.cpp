/*
 * Runs Preferences on real files to pin down what it answers, what it stores and what it does when
 * storing fails. A lookup takes the value that was set first and the registered default second.
 * setValue writes the file at once; if that fails, the change stays in memory and the failure
 * shows in status and in the log. Checks of what was stored open a second Preferences on the same
 * path or read the bytes directly, since the first object could answer from memory.
 */
#include "platform/foundation/Preferences.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace fw {
namespace {

TEST(Preferences, RegisteredDefaultsAnswerOnlyUnsetKeysAndAreNeverWritten) {
  test::TempDir dir;
  const QString file = dir.filePath("Framewell.conf");
  {
    Preferences prefs(file);
    prefs.registerDefaults({{"MirrorKey", true}, {"FramewellFirstRunVers", "1.0"}});
    EXPECT_TRUE(prefs.boolValue("MirrorKey"));
    EXPECT_EQ(prefs.stringValue("FramewellFirstRunVers"), "1.0");
    // Registered defaults do not count as stored, so a caller can tell a choice that was made from
    // a fallback.
    EXPECT_FALSE(prefs.hasStoredValue("MirrorKey"));
    EXPECT_FALSE(prefs.object("Unknown").isValid());

    // The opposite of the registered default, so that an answer taken from the default would show
    // up.
    prefs.setValue("MirrorKey", false);
    EXPECT_FALSE(prefs.boolValue("MirrorKey"));
    EXPECT_TRUE(prefs.status());
  }
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray stored = f.readAll();
  EXPECT_TRUE(stored.contains("MirrorKey"));
  EXPECT_FALSE(stored.contains("FramewellFirstRunVers"));

  // A later launch reads the stored value back, as a boolean, over the registered default.
  Preferences again(file);
  again.registerDefaults({{"MirrorKey", true}});
  EXPECT_FALSE(again.boolValue("MirrorKey"));
}

// A file that cannot be opened gives empty bytes, just as an empty file does, so an empty result
// does not prove that the file exists.
QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The ASSERT leaves only this helper: after a failed open the calling test is marked failed but
// runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

TEST(Preferences, ChangesThatCannotBeStoredAreReportedOnceAndStillAnswer) {
  test::TempDir dir;
  test::LogCapture log;
  // The file's place is taken by a folder: nothing can be written there.
  const QString blocked = dir.filePath("blocked.conf");
  ASSERT_TRUE(QDir().mkpath(blocked));
  Preferences prefs(blocked);
  prefs.registerDefaults({{"MirrorKey", true}});
  prefs.setValue("MirrorKey", false);
  prefs.setValue("FramewellFirstRun", false);
  EXPECT_FALSE(prefs.status());
  EXPECT_FALSE(prefs.boolValue("MirrorKey"));  // the session still sees the change
  // Two setValue calls failed but share one line, so a store that stays blocked does not fill the
  // log.
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_TRUE(log.lines()[0].contains(blocked)) << log.lines()[0].toStdString();

  // Once the way is free, the next write takes every change along.
  ASSERT_TRUE(QDir(blocked).removeRecursively());
  // No new setValue is needed: sync tries again with both changes kept in memory, and success
  // clears the failed status.
  prefs.sync();
  EXPECT_TRUE(prefs.status());
  Preferences again(blocked);
  EXPECT_TRUE(again.hasStoredValue("MirrorKey"));
  EXPECT_TRUE(again.hasStoredValue("FramewellFirstRun"));
}

// A rewrite keeps only what the store could read back; the file as it was is copied aside first,
// once, and never over an earlier copy.
TEST(Preferences, AFileThatCannotBeReadWholeIsCopiedAsideBeforeTheFirstWrite) {
  struct Case {
    const char* name;
    QByteArray text;
    bool copied;
  };
  // A copy is due wherever a rewrite would lose text: a comment, a line without an equals sign, an
  // open quote or section, or a byte that is not UTF-8, such as the lone \xE9. The first case is
  // in the store's own format, with its comma in quotes, and needs none.
  const Case cases[] = {
      {"as the store writes it", "[General]\nMirrorKey=false\nLastSourceName=\"a,b\"\n", false},
      {"a line without a value", "[General]\nMirrorKey=false\nthis line has no equals sign\n", true},
      {"a comment", "; my note\n[General]\nMirrorKey=false\n", true},
      {"a comment after a value", "[General]\nMirrorKey=false ; off for now\n", true},
      {"a quote left open", "[General]\nLastSourceName=\"Main\nMirrorKey=false\n", true},
      {"a section left open", "[General\nMirrorKey=false\n", true},
      {"not UTF-8", "[General]\nMirrorKey=false\nLastSourceName=caf\xE9\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const QString file = dir.filePath("Framewell.conf");
    writeFile(file, c.text);
    test::LogCapture log;
    {
      Preferences prefs(file);
      prefs.setValue("FramewellFirstRun", false);
      EXPECT_TRUE(prefs.status()) << prefs.status().error().message;
      // A second write to the same file: it must bring neither another copy nor another log line.
      prefs.setValue("MirrorKey", true);
    }
    EXPECT_EQ(QFile::exists(file + ".bak"), c.copied);
    if (c.copied) {
      // Equal bytes show that the copy was taken before the first write changed the file.
      EXPECT_EQ(contents(file + ".bak"), c.text);
      ASSERT_EQ(log.lines().size(), 1);
      EXPECT_TRUE(log.lines()[0].contains(file + ".bak")) << log.lines()[0].toStdString();
    } else {
      EXPECT_TRUE(log.lines().isEmpty()) << log.text().toStdString();
    }
    // The new value is stored in every case; setting the old text aside does not stop the write.
    EXPECT_TRUE(Preferences(file).hasStoredValue("FramewellFirstRun"));
  }

  // An earlier copy stays; the next one takes the next name.
  test::TempDir dir;
  const QString file = dir.filePath("Framewell.conf");
  writeFile(file + ".bak", "earlier copy");
  writeFile(file, "broken line\n");
  test::LogCapture log;
  // The object lives for this one statement, which is enough because setValue writes at once. The
  // name .bak is taken, so the copy goes to .bak.2.
  Preferences(file).setValue("MirrorKey", false);
  EXPECT_EQ(contents(file + ".bak"), "earlier copy");
  EXPECT_EQ(contents(file + ".bak.2"), "broken line\n");
}

TEST(Preferences, NeverWritesThroughASymbolicLink) {
  test::TempDir dir;
  const QString target = dir.filePath("script.sh");
  const QByteArray script = "#!/bin/sh\necho hello\n";
  writeFile(target, script);
  const QString file = dir.filePath("Framewell.conf");
  ASSERT_TRUE(QFile::link(target, file));
  test::LogCapture log;
  Preferences prefs(file);
  prefs.setValue("MirrorKey", false);
  prefs.setValue("FramewellFirstRun", false);
  EXPECT_FALSE(prefs.status());
  EXPECT_NE(prefs.status().error().message.find("symbolic link"), std::string::npos);
  EXPECT_FALSE(prefs.boolValue("MirrorKey"));
  // Neither end of the link changes: the script keeps its bytes, and the link is not replaced by a
  // plain file.
  EXPECT_EQ(contents(target), script);
  EXPECT_TRUE(QFileInfo(file).isSymLink());
  // The script is no readable store either, but as nothing gets rewritten, nothing is copied
  // aside.
  EXPECT_FALSE(QFile::exists(file + ".bak"));
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_TRUE(log.lines()[0].contains(file)) << log.lines()[0].toStdString();

  // Reading through a link is harmless: a linked store answers with its values.
  const QString real = dir.filePath("real.conf");
  writeFile(real, "[General]\nMirrorKey=false\n");
  const QString linked = dir.filePath("linked.conf");
  ASSERT_TRUE(QFile::link(real, linked));
  EXPECT_FALSE(Preferences(linked).boolValue("MirrorKey"));
}

// docs/application.md describes this text to third parties: it must stay as written there.
TEST(Preferences, WritesTheFormatTheDocumentsDescribe) {
  test::TempDir dir;
  const QString file = dir.filePath("Framewell.conf");
  Preferences prefs(file);
  prefs.setValue("MirrorKey", false);
  prefs.setValue("FramewellFirstRun", false);
  prefs.setValue("FramewellFirstRunVers", "1.0.0");
  prefs.setValue("LastSourceName", "Test Pattern");
  prefs.setValue("LastSourceAppName", "framewell-publish");
  prefs.setValue("MainToolbarItemIdentifiers", "ServersMenuItemIdentifier,StatusItemIdentifier");
  prefs.setValue("MainToolbarShowsItemLabels", true);
  // Outer spaces, quotes, a semicolon, a backslash and control characters in one value. The space
  // after \x01 also ends that escape, which would otherwise take in any hex digit that follows.
  prefs.setValue("Text", QStringLiteral(" caf\u00e9 \"1;2\" \\ \t\n\x01 "));
  prefs.setValue("At", "@home");
  // Keys come out sorted, whatever the order of the calls. A comma or an outer space brings
  // quotes, while the inner space of Test Pattern does not. The leading @ is doubled because the
  // ini format of QSettings marks typed values with a single one. The accented letter stays plain
  // UTF-8, and \x01 is written as \x1.
  EXPECT_EQ(contents(file),
            "[General]\n"
            "At=@@home\n"
            "FramewellFirstRun=false\n"
            "FramewellFirstRunVers=1.0.0\n"
            "LastSourceAppName=framewell-publish\n"
            "LastSourceName=Test Pattern\n"
            "MainToolbarItemIdentifiers=\"ServersMenuItemIdentifier,StatusItemIdentifier\"\n"
            "MainToolbarShowsItemLabels=true\n"
            "MirrorKey=false\n"
            "Text=\" caf\xC3\xA9 \\\"1;2\\\" \\\\ \\t\\n\\x1 \"\n");
}

TEST(Preferences, StandardStoreHonoursTheConfigurationFolder) {
  test::IsolatedEnvironment env;
  EXPECT_EQ(Preferences::standard().filePath(), env.configDir() + "/Framewell.conf");
}

}  // namespace
}  // namespace fw
