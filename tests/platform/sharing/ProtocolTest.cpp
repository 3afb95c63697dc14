// Validation of what publishers send: frame notices, pools, ids, names and directory entries.

#include "platform/sharing/Protocol.h"
#include "platform/sharing/SourceEntry.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fw::sharing {
namespace {

TEST(SharingProtocol, FrameNoticesAreCheckedAgainstTheirSlot) {
  const std::uint64_t slot = 64 * 4 * 32;  // a 64x32 frame
  struct Case {
    const char* what;
    FrameMessage frame;
    bool ok;
  };
  const Case cases[] = {
      {"exact fit", {1, 0, 64, 32, 256, kFormatBGRA, 1, 0}, true},
      {"last slot", {1, 2, 64, 32, 256, kFormatBGRA, 1, 0}, true},
      {"padded rows, last row unpadded", {1, 0, 60, 32, 256, kFormatBGRA, 1, 0}, true},
      {"slot past the pool", {1, 3, 64, 32, 256, kFormatBGRA, 1, 0}, false},
      {"one row too many", {1, 0, 64, 33, 256, kFormatBGRA, 1, 0}, false},
      {"stride shorter than a row", {1, 0, 64, 32, 252, kFormatBGRA, 1, 0}, false},
      {"stride not in whole pixels", {1, 0, 16, 32, 66, kFormatBGRA, 1, 0}, false},
      {"stride times height overflows", {1, 0, 8192, 8192, 0xFFFFFFFC, kFormatBGRA, 1, 0}, false},
      {"zero width", {1, 0, 0, 32, 256, kFormatBGRA, 1, 0}, false},
      {"zero height", {1, 0, 64, 0, 256, kFormatBGRA, 1, 0}, false},
      {"wider than the limit",
       {1, 0, kMaxDimension + 1, 1, (kMaxDimension + 1) * 4, kFormatBGRA, 1, 0},
       false},
      {"another pixel format", {1, 0, 64, 32, 256, 0x32767579, 1, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkFrame(c.frame, 3, slot).empty(), c.ok) << c.what;
  }
}

TEST(SharingProtocol, PoolsAreBounded) {
  EXPECT_TRUE(checkPool({1, 3, 1920 * 1080 * 4}).empty());
  EXPECT_FALSE(checkPool({1, 0, 1024}).empty());
  EXPECT_FALSE(checkPool({1, kMaxSlots + 1, 1024}).empty());
  EXPECT_FALSE(checkPool({1, 2, 0}).empty());
  EXPECT_FALSE(checkPool({1, 8, std::uint64_t(1) << 62}).empty()) << "slot count times size overflows";
  EXPECT_FALSE(checkPool({1, 2, kMaxPoolBytes}).empty());
}

TEST(SharingProtocol, IdsArePlainTokens) {
  for (const char* good : {"a", "0f3c9a", "Camera-1_b.2", "550e8400-e29b-41d4-a716-446655440000"}) {
    EXPECT_TRUE(isPlainToken(good)) << good;
  }
  for (const char* bad :
       {"", ".hidden", "../x", "a/b", "a b", "tab\tid", "new\nline", "caf\xc3\xa9", "semi;colon"}) {
    EXPECT_FALSE(isPlainToken(bad)) << bad;
  }
  EXPECT_TRUE(isPlainToken(std::string(kMaxIdLength, 'a')));
  EXPECT_FALSE(isPlainToken(std::string(kMaxIdLength + 1, 'a')));
}

TEST(SharingProtocol, Utf8IsValidatedStrictly) {
  for (const char* good : {"", "plain", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xa5"}) {
    EXPECT_TRUE(isValidUtf8(good)) << good;
  }
  for (const char* bad :
       {"\xff", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "ab\x80"}) {
    EXPECT_FALSE(isValidUtf8(bad)) << testing::PrintToString(std::string(bad));
  }
}

TEST(SharingProtocol, EntriesAreValidatedBeforeTheyBecomeDescriptions) {
  QString error;
  const auto good = parseSourceEntry(R"({"version":1,"id":"cam1","name":"Main","appName":"Player","pid":7})",
                                     "cam1", &error);
  ASSERT_TRUE(good) << error.toStdString();
  EXPECT_EQ(good->value(SyphonServerDescriptionUUIDKey).toString(), "cam1");
  EXPECT_EQ(good->value(SyphonServerDescriptionNameKey).toString(), "Main");
  EXPECT_EQ(good->value(SyphonServerDescriptionAppNameKey).toString(), "Player");

  const auto nameless = parseSourceEntry(R"({"version":1,"id":"cam1"})", "cam1", &error);
  ASSERT_TRUE(nameless);
  EXPECT_FALSE(nameless->contains(SyphonServerDescriptionNameKey));

  const QByteArray longName =
      "{\"version\":1,\"id\":\"cam1\",\"name\":\"" + QByteArray(int(kMaxNameBytes) + 1, 'x') + "\"}";
  const std::pair<const char*, QByteArray> bad[] = {
      {"not UTF-8", "{\"version\":1,\"id\":\"cam1\",\"name\":\"\xff\xfe\"}"},
      {"id not a token", R"({"version":1,"id":"../../etc","name":"x"})"},
      {"id differs from its file", R"({"version":1,"id":"cam2"})"},
      {"id missing", R"({"version":1,"name":"x"})"},
      {"id not a string", R"({"version":1,"id":5})"},
      {"unknown version", R"({"version":2,"id":"cam1"})"},
      {"no version", R"({"id":"cam1"})"},
      {"name not a string", R"({"version":1,"id":"cam1","name":["x"]})"},
      {"name too long", longName},
      {"not an object", R"(["cam1"])"},
      {"broken JSON", R"({"version":1,"id":"cam1")"},
      {"too large", QByteArray(int(kMaxEntryBytes) + 1, ' ')},
  };
  for (const auto& [what, bytes] : bad) {
    error.clear();
    EXPECT_FALSE(parseSourceEntry(bytes, "cam1", &error)) << what;
    EXPECT_FALSE(error.isEmpty()) << what;
  }
}

TEST(SharingProtocol, SourcesFolderBelongsToTheUserAlone) {
  test::TempDir root;
  const std::string base = QFile::encodeName(root.path()).toStdString();
  const auto modeOf = [](const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
  };

  // Missing folders are made private.
  EXPECT_EQ(prepareSourcesFolder(base + "/made/sources"), "");
  EXPECT_EQ(modeOf(base + "/made"), 0700u);
  EXPECT_EQ(modeOf(base + "/made/sources"), 0700u);
  EXPECT_EQ(checkSourcesFolder(base + "/made/sources"), "");
  EXPECT_NE(checkSourcesFolder(base + "/missing/sources"), "") << "checking creates nothing";

  ASSERT_EQ(mkdir((base + "/open").c_str(), 0755), 0);
  ASSERT_EQ(chmod((base + "/open").c_str(), 0755), 0);
  EXPECT_NE(prepareSourcesFolder(base + "/open/sources").find("open to other users"), std::string::npos);

  ASSERT_EQ(symlink((base + "/made").c_str(), (base + "/link").c_str()), 0);
  EXPECT_NE(prepareSourcesFolder(base + "/link/sources").find("symbolic link"), std::string::npos);

  QFile file(root.filePath("file"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  EXPECT_NE(prepareSourcesFolder(base + "/file/sources").find("not a folder"), std::string::npos);

  if (geteuid() == 0) {
    ASSERT_EQ(mkdir((base + "/planted").c_str(), 0700), 0);
    ASSERT_EQ(chown((base + "/planted").c_str(), 65534, 65534), 0);
    EXPECT_NE(prepareSourcesFolder(base + "/planted/sources").find("another user"), std::string::npos);
  }
}

TEST(SharingProtocol, SourcesFolderWithoutRuntimeFolderIsPerUserInTmp) {
  test::IsolatedEnvironment env;
  EXPECT_EQ(sourcesFolderPath(), QFile::encodeName(env.runtimeDir()).toStdString() + "/framewell/sources");
  qunsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(sourcesFolderPath(), "/tmp/framewell-" + std::to_string(getuid()) + "/sources");
  qputenv("XDG_RUNTIME_DIR", "relative/dir");
  EXPECT_EQ(sourcesFolderPath(), "/tmp/framewell-" + std::to_string(getuid()) + "/sources");
}

}  // namespace
}  // namespace fw::sharing
