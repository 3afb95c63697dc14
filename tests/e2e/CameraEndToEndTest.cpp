// The whole road: a publisher's picture, through the real Framewell (under X, with real GL),
// into framewell-camera's raw output. Restarting the publisher with another size and
// restarting Framewell must neither change the camera's picture size nor stop it.

#include "tests/support/CameraProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace std::chrono_literals;
using fw::test::bin;
using fw::test::CameraProcess;
using fw::test::ChildProcess;
using fw::test::waitUntil;

constexpr int kWidth = 64, kHeight = 36;
constexpr std::size_t kPicture = kWidth * kHeight * 2;

int lumaAt(const std::vector<std::uint8_t>& picture, int x, int y) { return picture[y * kWidth * 2 + x * 2]; }

// The newest whole picture written so far.
std::vector<std::uint8_t> lastPicture(CameraProcess& camera) {
  const auto all = camera.output();
  const std::size_t whole = all.size() / kPicture;
  if (whole == 0) return {};
  return {all.begin() + (whole - 1) * kPicture, all.begin() + whole * kPicture};
}

bool near(int value, int want) { return std::abs(value - want) <= 3; }

// White 4:3 source in the 16:9 camera: white in the middle, black bars left and right.
bool showsPillarboxedWhite(const std::vector<std::uint8_t>& p) {
  return !p.empty() && near(lumaAt(p, 32, 18), 235) && near(lumaAt(p, 2, 18), 16) &&
         near(lumaAt(p, 61, 18), 16);
}

// White 32:9 source: white in the middle, black bars above and below.
bool showsLetterboxedWhite(const std::vector<std::uint8_t>& p) {
  return !p.empty() && near(lumaAt(p, 32, 18), 235) && near(lumaAt(p, 32, 2), 16) &&
         near(lumaAt(p, 32, 33), 16);
}

QStringList publisher(const QString& size) {
  return {"--pattern", "solid", "--color", "FFFFFF", "--size", size, "--rate", "30", "--name", "White"};
}

TEST(PluginFramewell, PublisherThroughFramewellIntoTheCamera) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  fw::test::IsolatedEnvironment env;
  // The user chose this source in an earlier session: Framewell picks it again whenever it is
  // published, also after its publisher restarts.
  {
    QFile prefs(env.configDir() + "/Framewell.conf");
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    prefs.write(
        "[General]\nLastSourceName=White\nLastSourceAppName=framewell-publish\nStartCameraKey=false\n");
  }
  CameraProcess camera({"--output", "raw", "--size", "64x36", "--rate", "30"});
  auto source = std::make_unique<ChildProcess>(bin("framewell-publish"), publisher("640x480"));
  auto framewell = std::make_unique<ChildProcess>(bin("framewell"), QStringList{});

  ASSERT_TRUE(waitUntil([&] { return showsPillarboxedWhite(lastPicture(camera)); }, 30s))
      << camera.log().toStdString() << framewell->standardOutput().toStdString();

  // The source restarts in another size: the camera keeps its size and letterboxes instead.
  // The publisher withdraws its server on SIGTERM; Framewell then drops the source and stops
  // its frame server, and picks the source again when it comes back.
  source->signal(SIGTERM);
  EXPECT_TRUE(source->wait(20s).has_value());
  ASSERT_TRUE(waitUntil([&] { return camera.logCount("the frame server stopped") >= 1; }, 30s))
      << camera.log().toStdString();
  source = std::make_unique<ChildProcess>(bin("framewell-publish"), publisher("1280x360"));
  ASSERT_TRUE(waitUntil([&] { return showsLetterboxedWhite(lastPicture(camera)); }, 30s))
      << camera.log().toStdString() << framewell->standardOutput().toStdString();

  // Framewell restarts: the camera registers with the new one and carries on.
  framewell->signal(SIGTERM);
  EXPECT_TRUE(framewell->wait(20s).has_value());
  framewell = std::make_unique<ChildProcess>(bin("framewell"), QStringList{});
  ASSERT_TRUE(waitUntil([&] { return camera.logCount("registered with the frame server") >= 2; }, 30s))
      << camera.log().toStdString();
  ASSERT_TRUE(waitUntil([&] { return showsLetterboxedWhite(lastPicture(camera)); }, 30s));
  EXPECT_EQ(camera.output().size() % kPicture, 0u);
  EXPECT_FALSE(camera.wait(0ms).has_value()) << "the camera must still run";
}

// The thinnest sources still reach the camera, scaled up into its picture. A 1-pixel-wide row
// carries Cb and Y' but no Cr: white stays white, since white has no colour either way.
TEST(PluginFramewell, SourcesOneOrTwoPixelsWideReachTheCamera) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  fw::test::IsolatedEnvironment env;
  {
    QFile prefs(env.configDir() + "/Framewell.conf");
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    prefs.write("[General]\nStartCameraKey=false\n");
  }
  CameraProcess camera({"--output", "raw", "--size", "64x36", "--rate", "30"});
  ChildProcess framewell(bin("framewell"), QStringList{});
  for (const char* size : {"1x1", "1x2", "2x1"}) {
    auto source = std::make_unique<ChildProcess>(bin("framewell-publish"), publisher(size));
    EXPECT_TRUE(waitUntil(
        [&] {
          const auto p = lastPicture(camera);
          return !p.empty() && near(lumaAt(p, 32, 18), 235);
        },
        30s))
        << size << "\n"
        << camera.log().toStdString() << framewell.standardError().toStdString();
    source->signal(SIGTERM);
    EXPECT_TRUE(source->wait(20s).has_value());
    // Gone: the camera shows something else before the next size is published.
    ASSERT_TRUE(waitUntil(
        [&] {
          const auto p = lastPicture(camera);
          return !p.empty() && !near(lumaAt(p, 32, 18), 235);
        },
        30s))
        << size;
  }
}

}  // namespace
