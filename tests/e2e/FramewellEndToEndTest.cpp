// framewell-publish -> framewell -> framewell-probe, each a process of its own, meeting in this
// test's private runtime folder. The camera client must receive the published picture as
// packed 2vuy, mirrored exactly when "MirrorKey" says so, with its size, strictly increasing
// host-clock timestamps and the rate 30000/1000.

#include "platform/foundation/Preferences.h"
#include "platform/video/Convert.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Not a multiple of 8 wide, so that the rows only arrive back to back if the output packs them.
constexpr int kWidth = 100;
constexpr int kHeight = 6;
constexpr int kFrames = 5;

using fw::test::bin;

std::uint64_t monotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::uint64_t(ts.tv_sec) * 1000000000u + std::uint64_t(ts.tv_nsec);
}

// What the client should get: left column red, the rest blue (the red column on the right
// when mirrored), converted with the plain converter, rows back to back.
std::vector<std::uint8_t> expected2vuy(bool mirrored) {
  std::vector<std::uint8_t> bgra(std::size_t(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = bgra.data() + (std::size_t(y) * kWidth + x) * 4;
      const bool red = x == (mirrored ? kWidth - 1 : 0);
      p[0] = red ? 0 : 255;
      p[1] = 0;
      p[2] = red ? 255 : 0;
      p[3] = 255;
    }
  }
  std::vector<std::uint8_t> out(std::size_t(kWidth) * kHeight * 2);
  EXPECT_TRUE(fw::convertBGRAToUYVY(bgra.data(), kWidth * 4, out.data(), kWidth * 2, kWidth, kHeight));
  return out;
}

struct Case {
  const char* name;
  std::optional<bool> storedMirror;  // nothing stored: the registered default applies
  bool mirrored;
  const char* road = "direct";  // FRAMEWELL_OUTPUT_ROAD: the bytes must not depend on it
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EndToEnd : public testing::TestWithParam<Case> {};

TEST_P(EndToEnd, CameraClientReceivesThePublishedPicture) {
  const Case c = GetParam();
  fw::test::IsolatedEnvironment environment;
  fw::test::TempDir saved;
  // The probe is the only camera.
  environment.storePreference("StartCameraKey", false);
  if (c.storedMirror) {
    fw::Preferences preferences(
        QDir(QString::fromLocal8Bit(qgetenv("FRAMEWELL_CONFIG_DIR"))).filePath("Framewell.conf"));
    preferences.setValue(QStringLiteral("MirrorKey"), *c.storedMirror);
    preferences.sync();
  }

  fw::test::ChildProcess publisher(
      bin("framewell-publish"),
      {"--size", QStringLiteral("%1x%2").arg(kWidth).arg(kHeight), "--rate", "30", "--pattern", "left-column",
       "--color", "0000FF", "--left-color", "FF0000", "--name", "End to end"});
  ASSERT_TRUE(publisher.waitForOutput("publishing", 10s)) << publisher.standardError().toStdString();

  const std::uint64_t before = monotonicNow();
  fw::test::ChildProcess app(bin("framewell"), {}, {QStringLiteral("FRAMEWELL_OUTPUT_ROAD=") + c.road});
  fw::test::ChildProcess probe(bin("framewell-probe"),
                               {"--save", saved.path(), "--count", QString::number(kFrames)});
  const std::optional<int> probeExit = probe.wait(40s);
  ASSERT_EQ(probeExit, std::optional<int>(0))
      << "probe: " << probe.standardOutput().toStdString() << probe.standardError().toStdString()
      << "\nframewell: " << app.standardOutput().toStdString() << app.standardError().toStdString();

  const QString out = probe.standardOutput();
  const QRegularExpression line(
      QStringLiteral(R"(frame (\d+): (\S+) x (\S+), timestamp (\d+), rate (\d+)/(\d+), (\d+) bytes)"));
  std::vector<std::uint64_t> stamps;
  for (auto it = line.globalMatch(out); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    SCOPED_TRACE(m.captured(0).toStdString());
    EXPECT_EQ(m.captured(2), QString::number(kWidth));
    EXPECT_EQ(m.captured(3), QString::number(kHeight));
    EXPECT_EQ(m.captured(5), QStringLiteral("30000"));
    EXPECT_EQ(m.captured(6), QStringLiteral("1000"));
    EXPECT_EQ(m.captured(7), QString::number(kWidth * kHeight * 2));
    stamps.push_back(m.captured(4).toULongLong());
  }
  ASSERT_EQ(stamps.size(), std::size_t(kFrames)) << out.toStdString();
  EXPECT_GT(stamps.front(), before) << "timestamps are the host clock at hand-over";
  for (std::size_t i = 1; i < stamps.size(); ++i) EXPECT_GT(stamps[i], stamps[i - 1]);

  const std::vector<std::uint8_t> want = expected2vuy(c.mirrored);
  for (int i = 1; i <= kFrames; ++i) {
    const QString name =
        QStringLiteral("frame-%1-%2x%3.uyvy").arg(i, 6, 10, QChar('0')).arg(kWidth).arg(kHeight);
    QFile file(QDir(saved.path()).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), want) << name.toStdString();
  }

  // Quitting stops the frame server, which tells its clients first.
  app.signal(SIGTERM);
  EXPECT_TRUE(app.wait(20s).has_value());
  EXPECT_TRUE(app.standardOutput().contains(QStringLiteral("VirtCamServer: **** ATTEMPT STOP ***")))
      << app.standardOutput().toStdString();
}

std::string caseName(const testing::TestParamInfo<Case>& c) { return c.param.name; }

INSTANTIATE_TEST_SUITE_P(Mirror, EndToEnd,
                         testing::Values(Case{"MirrorDefault", std::nullopt, true},
                                         Case{"MirrorOn", true, true}, Case{"MirrorOff", false, false},
                                         Case{"MirrorOnGLRoad", true, true, "gl"},
                                         Case{"MirrorOffGLRoad", false, false, "gl"}),
                         caseName);

}  // namespace
