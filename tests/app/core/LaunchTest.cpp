#include "app/core/Launch.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace fw {
namespace {

TEST(AppLaunch, StatusText) {
  const struct {
    std::optional<QString> error;
    std::uint64_t w, h, fps;
    QString status;
  } cases[] = {
      {std::nullopt, 1280, 720, 60, "1280 x 720 : 60 FPS"},
      {std::nullopt, 1920, 1080, 0, "1920 x 1080 : 0 FPS"},
      {std::nullopt, 18446744073709551615ull, 1, 18446744073709551615ull,
       "18446744073709551615 x 1 : 18446744073709551615 FPS"},
      {std::nullopt, 1280, 0, 30, "--"},
      {std::nullopt, 0, 720, 30, "--"},
      {std::nullopt, 0, 0, 0, "--"},
      {QStringLiteral("OpenGL Error"), 1280, 720, 60, "OpenGL Error"},
      {QStringLiteral("OpenGL Error"), 0, 0, 0, "OpenGL Error"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(statusText(c.error, c.w, c.h, c.fps), c.status) << c.status.toStdString();
}

TEST(AppLaunch, RegisteredDefaultsAndFirstRunTest) {
  test::TempDir dir;
  const QString file = dir.filePath("Framewell.conf");
  struct Launch {
    QString version;
    std::optional<bool> storedFlag;  // set by hand before the launch
    bool helpOpens;
  };
  const Launch launches[] = {
      {"1.0.0", std::nullopt, true},                          // first launch: the registered flag is YES
      {"1.0.0", std::nullopt, false},                         // same build again
      {"1.1.0", std::nullopt, true},                          // another version: once
      {"1.1.0", std::nullopt, false}, {"1.1.0", true, true},  // the flag set again
      {"1.1.0", std::nullopt, false},
  };
  for (const Launch& l : launches) {
    if (l.storedFlag) Preferences(file).setValue(kFirstRunKey, *l.storedFlag);
    Preferences prefs(file);
    registerApplicationDefaults(prefs, l.version);
    EXPECT_TRUE(prefs.boolValue(kMirrorKey));
    EXPECT_EQ(firstRunCheck(prefs, l.version), l.helpOpens) << l.version.toStdString();
    // Stored before the help opens, and stored for good.
    Preferences reread(file);
    EXPECT_TRUE(reread.hasStoredValue(kFirstRunKey));
    EXPECT_FALSE(reread.boolValue(kFirstRunKey));
    EXPECT_EQ(reread.stringValue(kFirstRunVersionKey), l.version);
    EXPECT_FALSE(reread.hasStoredValue(kMirrorKey));
  }

  // A stored NO with no stored version compares as the current version: no help.
  QFile::remove(file);
  Preferences prefs(file);
  registerApplicationDefaults(prefs, "2.0");
  prefs.setValue(kFirstRunKey, false);
  EXPECT_FALSE(firstRunCheck(prefs, "2.0"));
  EXPECT_FALSE(prefs.hasStoredValue(kFirstRunVersionKey));
}

TEST(AppLaunch, FirstRunValuesOfTheWrongKindAreLoggedAndKeptInACopy) {
  // Numbers and lists where the flag or the version belong: read as they read, replaced, said in
  // one line each, and the file as it was kept beside it.
  const struct {
    const char* name;
    QByteArray text;
    bool helpOpens;
    const char* says;
  } cases[] = {
      {"flag a number", "[General]\nFramewellFirstRun=0\nFramewellFirstRunVers=1.0\n", false,
       "FramewellFirstRun in "},
      {"flag a list", "[General]\nFramewellFirstRun=true, false\nFramewellFirstRunVers=1.0\n", false,
       "is a list: true, false, not true or false"},
      {"version a list", "[General]\nFramewellFirstRun=false\nFramewellFirstRunVers=1, 0\n", true,
       "FramewellFirstRunVers in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const QString file = dir.filePath("Framewell.conf");
    {
      QFile out(file);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      out.write(c.text);
    }
    test::LogCapture log;
    Preferences prefs(file);
    registerApplicationDefaults(prefs, "1.0");
    EXPECT_EQ(firstRunCheck(prefs, "1.0"), c.helpOpens);
    EXPECT_TRUE(log.text().contains(c.says)) << log.text().toStdString();
    EXPECT_TRUE(log.text().contains(file + ".bak")) << log.text().toStdString();
    QFile copy(file + ".bak");
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), c.text);
    Preferences reread(file);
    EXPECT_EQ(reread.object(kFirstRunKey).toString(), "false");
    EXPECT_EQ(reread.object(kFirstRunVersionKey).toString(), "1.0");
  }
  // Values the store wrote itself are no damage.
  test::TempDir dir;
  const QString file = dir.filePath("Framewell.conf");
  Preferences(file).setValue(kFirstRunKey, false);
  Preferences(file).setValue(kFirstRunVersionKey, "1.0");
  test::LogCapture log;
  Preferences prefs(file);
  registerApplicationDefaults(prefs, "1.0");
  EXPECT_FALSE(firstRunCheck(prefs, "1.0"));
  EXPECT_TRUE(log.lines().isEmpty()) << log.text().toStdString();
  EXPECT_FALSE(QFile::exists(file + ".bak"));
}

TEST(AppLaunch, ShaderCacheFolderIsMadeWhenMissing) {
  test::TempDir dir;
  const QString file = dir.filePath("a-file");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const QString existing = dir.filePath("existing");
  ASSERT_TRUE(QDir().mkpath(existing));
  const QString locked = dir.filePath("locked");
  ASSERT_TRUE(QDir().mkpath(locked));
  QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  const bool root = geteuid() == 0;  // root may write anywhere
  struct Case {
    QString variable;
    bool made;      // the folder exists afterwards
    bool reported;  // a line in the log
  };
  const std::vector<Case> cases = {
      {existing, true, false},
      {dir.filePath("one/two/three/mesa"), true, false},  // Mesa itself would make only "mesa"
      {dir.filePath("trailing/slash/"), true, false},
      {file + "/cache", false, true},
      {locked + "/cache", root, !root},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable.toStdString());
    test::LogCapture log;
    prepareShaderCacheFolder(c.variable.toLocal8Bit());
    EXPECT_EQ(QFileInfo(c.variable).isDir(), c.made);
    ASSERT_EQ(log.lines().size(), c.reported ? 1 : 0) << log.text().toStdString();
    if (c.reported) {
      EXPECT_TRUE(log.lines()[0].contains("MESA_SHADER_CACHE_DIR"));
    }
  }
  // New folders are the user's alone, as Mesa makes its own.
  EXPECT_EQ(QFileInfo(dir.filePath("one/two")).permissions() &
                ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                  QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
            QFileDevice::Permissions());
  // Unset or empty: Mesa's own default, nothing to do.
  test::LogCapture log;
  prepareShaderCacheFolder(QByteArray());
  EXPECT_TRUE(log.lines().isEmpty());
}

TEST(AppLaunch, PluginBundleCheck) {
  test::TempDir dir;
  const QString bundle = dir.filePath("framewell-camera.plugin");
  EXPECT_FALSE(pluginBundleCanBeOpened(QString()));
  EXPECT_FALSE(pluginBundleCanBeOpened(bundle));  // missing
  ASSERT_TRUE(QDir().mkpath(bundle));
  EXPECT_FALSE(pluginBundleCanBeOpened(bundle));  // a folder without manifest
  QDir().mkpath(bundle + "/manifest.ini");
  EXPECT_FALSE(pluginBundleCanBeOpened(bundle));  // the manifest is no file
  QDir(bundle).rmdir("manifest.ini");
  QFile manifest(bundle + "/manifest.ini");
  ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
  manifest.write("[Plugin]\n");
  manifest.close();
  EXPECT_TRUE(pluginBundleCanBeOpened(bundle));
  EXPECT_FALSE(pluginBundleCanBeOpened(bundle + "/manifest.ini"));  // a file is no bundle
  if (geteuid() != 0) {                                             // root reads everything
    manifest.setPermissions(QFileDevice::WriteOwner);
    EXPECT_FALSE(pluginBundleCanBeOpened(bundle));
  }
}

}  // namespace
}  // namespace fw
