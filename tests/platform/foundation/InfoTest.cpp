/*
 * Checks how an ini-style table of application settings is parsed, and what is given when a key, a
 * valid value or the whole file is missing. Most tests write a small table into a temporary
 * folder, close it and read it back by path. The service name gets the closest look, because two
 * readers, Info and the plain readInfoTable, have to agree on whether the table's own name is
 * valid. The last test reads the table in the build's data folder instead of a written one.
 */
#include "platform/foundation/Info.h"
#include "platform/foundation/InfoTable.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace fw {
namespace {

TEST(Info, ReadsKeysAndKnowsItsResourceFolder) {
  test::TempDir dir;
  QFile f(dir.filePath("Info.ini"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("[Info]\nCFBundleVersion=2.3.4\nOBSDownloadURL=http://127.0.0.1:1/a,b\n");
  // Closing flushes QFile's buffer; the reader opens the path on its own and could otherwise find
  // the file incomplete.
  f.close();
  const Info info = Info::fromFile(dir.filePath("Info.ini"));
  EXPECT_EQ(info.bundleVersion(), "2.3.4");
  EXPECT_EQ(info.value(Info::kDownloadURLKey), std::optional<QString>("http://127.0.0.1:1/a,b"));
  // A key that is not in the table gives no value at all, which callers can tell from an empty
  // string.
  EXPECT_FALSE(info.value(Info::kCompatibleCamerasURLKey).has_value());
  EXPECT_EQ(info.resourcePath("Welcome.html"), dir.filePath("Welcome.html"));
}

// As any ini reader reads it: the value is the rest of the line; quotes of older tables go.
TEST(Info, ValuesAreReadAsTheyStand) {
  struct Case {
    const char* line;
    // Empty optional means the key was not found in [Info]; the line "OBSDownloadURL=" expects an
    // empty string instead.
    std::optional<QString> value;  // of OBSDownloadURL
  };
  const Case cases[] = {
      {"OBSDownloadURL=https://example.org/r", "https://example.org/r"},
      {"OBSDownloadURL=\"https://example.org/r\"", "https://example.org/r"},
      {"  OBSDownloadURL  =  https://example.org/r  ", "https://example.org/r"},
      {"OBSDownloadURL=https://example.org/a;b,c#d e", "https://example.org/a;b,c#d e"},
      {"OBSDownloadURL=\"say \\\"hi\\\" \\\\ there\"", "say \"hi\" \\ there"},
      {"OBSDownloadURL=\"half", "\"half"},
      {"OBSDownloadURL=", ""},
      {"OBSDownloadURL=caf\xC3\xA9", QStringLiteral("caf\u00e9")},
      {"OBSDownloadURL=a=b", "a=b"},
      {"; OBSDownloadURL=commented", std::nullopt},
      {"# OBSDownloadURL=commented", std::nullopt},
      {"[Other]\nOBSDownloadURL=elsewhere", std::nullopt},
      {"[Other]\n[Info]\r\nOBSDownloadURL=back\r", "back"},
      {"OBSDownloadURL=first\nOBSDownloadURL=last", "last"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    QFile f(dir.filePath("Info.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The case's text follows an [Info] header, so a case that opens [Other] moves its key out of
    // the section, and one that opens [Info] again gets it back.
    f.write(QByteArray("[Info]\n") + c.line + "\n");
    f.close();
    EXPECT_EQ(Info::fromFile(f.fileName()).value(Info::kDownloadURLKey), c.value);
  }
}

// Without a valid name of its own the table gives the built-in one, which the camera uses too.
TEST(Info, ServiceNameFallsBackToTheBuiltInName) {
  const QString builtIn = Info::builtInPluginServiceName();
  EXPECT_EQ(builtIn, "org.framewell.virtualcam");
  struct Case {
    const char* lines;
    QString name;
    // True when the name comes from the table, false when the built-in name stands in for it.
    bool own;
  };
  // Missing, empty, path-like, dot-led and spaced names are all refused in favour of the built-in
  // one.
  const Case cases[] = {
      {"PluginServiceName=org.example.cam\n", "org.example.cam", true},
      {"PluginServiceName=\"org.example.cam\"\n", "org.example.cam", true},
      {"", builtIn, false},
      {"PluginServiceName=\n", builtIn, false},
      {"PluginServiceName=../../etc\n", builtIn, false},
      {"PluginServiceName=.hidden\n", builtIn, false},
      {"PluginServiceName=with space\n", builtIn, false},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    QFile f(dir.filePath("Info.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray("[Info]\n") + c.lines);
    f.close();
    const Info info = Info::fromFile(f.fileName());
    EXPECT_EQ(info.pluginServiceName(), c.name);
    EXPECT_EQ(info.hasValidPluginServiceName(), c.own);
  }
  EXPECT_EQ(Info::fromFile("/nonexistent/Info.ini").pluginServiceName(), builtIn);
}

// The plain reader that programs without Qt (the GStreamer plug-in) take the service name from:
// the same name as the application's, the built-in one for an invalid name.
TEST(InfoTable, GivesTheServiceNameTheApplicationUses) {
  test::TempDir dir;
  const struct {
    const char* lines;
    const char* name;
  } cases[] = {{"PluginServiceName=\"org.example.cam\"\n", "org.example.cam"},
               {"PluginServiceName=../../etc\n", "built.in"},
               {"[Other]\nPluginServiceName=org.example.other\n", "built.in"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    QFile f(dir.filePath("Info.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray("[Info]\n") + c.lines);
    f.close();
    const auto table = readInfoTable(f.fileName().toStdString());
    ASSERT_TRUE(table);
    // The fallback is passed in by the caller; "built.in" differs from Info's own built-in name,
    // so a match proves the argument was used.
    EXPECT_EQ(pluginServiceNameIn(*table, "built.in"), c.name);
    // std::string makes this compare the text; two const char pointers would be compared by
    // address.
    EXPECT_EQ(Info::fromFile(f.fileName()).hasValidPluginServiceName(), std::string(c.name) != "built.in");
  }
  // A missing file gives no table here, whereas Info::fromFile gives an Info without values.
  EXPECT_FALSE(readInfoTable("/nonexistent/Info.ini"));
}

TEST(Info, MissingFileGivesAnEmptyTable) {
  const Info info = Info::fromFile("/nonexistent/Info.ini");
  EXPECT_FALSE(info.value(Info::kBundleVersionKey).has_value());
  EXPECT_TRUE(info.resourceDir().isEmpty());
}

TEST(Info, BuildTreeTableNamesVersionBundleAndService) {
  const Info info = Info::fromFile(FRAMEWELL_BUILD_DATADIR "/Info.ini");
  EXPECT_FALSE(info.bundleVersion().isEmpty());
  EXPECT_TRUE(info.hasValidPluginServiceName());
  EXPECT_TRUE(info.pluginBundlePath().endsWith("framewell-camera.plugin"));
  // Written unquoted, so that any ini reader gets the values as they are.
  QFile file(FRAMEWELL_BUILD_DATADIR "/Info.ini");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Looks at the raw bytes because Info strips surrounding quotes, so its values could not show
  // whether the file has them.
  EXPECT_FALSE(file.readAll().contains('"'));
}

}  // namespace
}  // namespace fw
