#include "platform/foundation/Info.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace fw {
namespace {

TEST(Info, ReadsKeysAndKnowsItsResourceFolder) {
  test::TempDir dir;
  QFile f(dir.filePath("Info.ini"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("[Info]\nCFBundleVersion=2.3.4\nOBSDownloadURL=\"http://127.0.0.1:1/a,b\"\n");
  f.close();
  const Info info = Info::fromFile(dir.filePath("Info.ini"));
  EXPECT_EQ(info.bundleVersion(), "2.3.4");
  EXPECT_EQ(info.value(Info::kDownloadURLKey), std::optional<QString>("http://127.0.0.1:1/a,b"));
  EXPECT_FALSE(info.value(Info::kCompatibleCamerasURLKey).has_value());
  EXPECT_EQ(info.resourcePath("Welcome.html"), dir.filePath("Welcome.html"));
}

TEST(Info, MissingFileGivesAnEmptyTable) {
  const Info info = Info::fromFile("/nonexistent/Info.ini");
  EXPECT_FALSE(info.value(Info::kBundleVersionKey).has_value());
  EXPECT_TRUE(info.resourceDir().isEmpty());
}

TEST(Info, BuildTreeTableNamesVersionBundleAndService) {
  const Info info = Info::fromFile(FRAMEWELL_BUILD_DATADIR "/Info.ini");
  EXPECT_FALSE(info.bundleVersion().isEmpty());
  EXPECT_FALSE(info.pluginServiceName().isEmpty());
  EXPECT_TRUE(info.pluginBundlePath().endsWith("framewell-camera.plugin"));
}

}  // namespace
}  // namespace fw
