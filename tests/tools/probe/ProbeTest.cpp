// framewell-probe as a user runs it: against a frame server of its own process (the test
// server sends frame n with the timestamp n and the bytes (n + i) mod 256).

#include "tests/support/RawService.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace fw {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

using fw::test::bin;

// BT.601 limited range back to RGB, in floating point: the plain reading of what a camera gets.
QRgb referenceRGB(int y, int cb, int cr) {
  const double l = 1.164383 * (y - 16);
  const auto clamp = [](double v) { return std::clamp(int(std::lround(v)), 0, 255); };
  return qRgb(clamp(l + 1.596027 * (cr - 128)), clamp(l - 0.391762 * (cb - 128) - 0.812968 * (cr - 128)),
              clamp(l + 2.017232 * (cb - 128)));
}

// The test server's frame with timestamp n, as it arrives: width x height x 2 bytes.
QByteArray sentFrame(unsigned long long n, int width, int height) {
  QByteArray bytes(width * height * 2, '\0');
  for (int i = 0; i < bytes.size(); ++i) bytes[i] = char(static_cast<unsigned char>(n + unsigned(i)));
  return bytes;
}

TEST(ProbeFrames, SavedAsRawBytesOrAsPicturesAUserCanOpen) {
  // An odd width: on the wire each row ends with its last pixel's Cb and Y' alone.
  const int width = 7, height = 2;
  struct Case {
    const char* name;
    QStringList options;
    const char* suffix;
  };
  const Case cases[] = {
      {"raw", {"--save"}, "uyvy"},
      {"png", {"--png", "--save"}, "png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::IsolatedEnvironment env;
    test::TempDir dir;
    ChildProcess server(bin("framewell-test-server"), {"--service", "test.probe", "--size", "7x2"});
    ChildProcess probe(bin("framewell-probe"), QStringList{"--service=test.probe", "--count", "2"} +
                                                   c.options + QStringList{dir.path()});
    ASSERT_EQ(probe.wait(30s), 0) << probe.standardOutput().toStdString()
                                  << probe.standardError().toStdString();
    const QRegularExpressionMatch first =
        QRegularExpression(QStringLiteral("frame 1: 7 x 2, timestamp (\\d+),")).match(probe.standardOutput());
    ASSERT_TRUE(first.hasMatch()) << probe.standardOutput().toStdString();
    const QByteArray sent = sentFrame(first.captured(1).toULongLong(), width, height);

    const QString file = dir.filePath(QStringLiteral("frame-000001-7x2.") + QLatin1String(c.suffix));
    ASSERT_TRUE(QFile::exists(dir.filePath(QStringLiteral("frame-000002-7x2.") + QLatin1String(c.suffix))));
    if (QLatin1String(c.suffix) == QLatin1String("uyvy")) {
      QFile raw(file);
      ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
      EXPECT_EQ(raw.readAll(), sent);
      continue;
    }
    const QImage image(file, "PNG");
    ASSERT_EQ(image.size(), QSize(width, height));
    const auto byte = [&](int row, int i) {
      return int(static_cast<unsigned char>(sent[row * width * 2 + i]));
    };
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int group = (x / 2) * 4;
        const int luma = byte(y, x % 2 == 0 ? group + 1 : group + 3);
        // The last pixel of an odd row has no Cr of its own: the pair's before it stands in.
        const int cr = group + 2 < width * 2 ? byte(y, group + 2) : byte(y, group - 2);
        const QRgb want = referenceRGB(luma, byte(y, group), cr);
        const QRgb got = image.pixel(x, y);
        SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
        EXPECT_NEAR(qRed(got), qRed(want), 4);
        EXPECT_NEAR(qGreen(got), qGreen(want), 4);
        EXPECT_NEAR(qBlue(got), qBlue(want), 4);
      }
    }
  }
}

// A server that hangs up on every registration is asked again 100, 200, 400, 800 and 1600 ms
// later at the soonest: at most six registrations in the 3 s from the first (about sixty before
// the wait grew).
TEST(ProbeFrames, BacksOffFromAServerThatClosesEveryRegistration) {
  test::IsolatedEnvironment env;
  test::RawService service("test.probe");
  ChildProcess probe(bin("framewell-probe"), {"--service=test.probe"}, {"DISPLAY=", "WAYLAND_DISPLAY="});
  UniqueFd first = service.accept(20s);
  ASSERT_TRUE(first) << probe.standardOutput().toStdString();
  first.reset();
  int registrations = 1;
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until)
    if (UniqueFd client = service.accept(50ms)) ++registrations;
  EXPECT_LE(registrations, 6) << probe.standardOutput().toStdString();
  EXPECT_TRUE(registrations > 1 || service.accept(20s)) << "it keeps asking";
}

// The command line as a user meets it: both spellings of a value, and clear refusals.
TEST(ProbeCommandLine, AnswersAndRefusesWithoutADisplay) {
  struct Case {
    QStringList args;
    int status;
    const char* output;  // on standard output for 0, on standard error otherwise
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: framewell-probe [options]"},
      {{"--version"}, 0, "framewell-probe "},
      {{"--png"}, 2, "framewell-probe: --png needs --save <dir>"},
      {{"--count", "0"}, 2, "--count needs a positive number"},
      {{"--count=x"}, 2, "--count needs a positive number"},
      {{"--count"}, 2, "Missing value after '--count'"},
      {{"--save=/no/such/folder"}, 2, "no folder \"/no/such/folder\""},
      {{"--service", "../x"}, 2, "invalid service name \"../x\""},
      {{"--bogus"}, 2, "Unknown option 'bogus'"},
      {{"extra"}, 2, "unexpected argument 'extra'"},
  };
  test::IsolatedEnvironment env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    ChildProcess probe(bin("framewell-probe"), c.args, {"DISPLAY=", "WAYLAND_DISPLAY="});
    EXPECT_EQ(probe.wait(10s), c.status);
    const QString text = c.status == 0 ? probe.standardOutput() : probe.standardError();
    EXPECT_TRUE(text.contains(QLatin1String(c.output))) << text.toStdString();
  }
}

}  // namespace
}  // namespace fw
