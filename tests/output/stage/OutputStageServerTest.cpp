// The whole output step with the real render object, the real frame server and a camera client
// in a process of its own (framewell-probe): what arrives is the rendered frame as packed 2vuy.

#include "output/server/VirtCamServer.h"
#include "output/stage/OutputStage.h"
#include "platform/video/Convert.h"
#include "tests/support/FakeFrames.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Every row red in column 0 and blue elsewhere, as a frame image's picture.
const fw::test::PixelRule leftColumn = [](int x, int) { return x == 0 ? 0xFFFF0000u : 0xFF0000FFu; };

// The same as BGRA bytes, or mirrored (red in the last column), top row first.
std::vector<std::uint8_t> leftColumnPicture(int width, int height, bool mirrored) {
  std::vector<std::uint8_t> bgra(std::size_t(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows lie one after another with no padding, so pixel (x, y) starts at byte (y * width + x)
      // * 4.
      std::uint8_t* p = bgra.data() + (std::size_t(y) * width + x) * 4;
      // In a mirrored picture 7 pixels wide, column 0 lands in column 6, so red moves from the
      // first column to the last.
      const bool red = mirrored ? x == width - 1 : x == 0;
      // Bytes go blue, green, red, alpha: red is 0, 0, 255, 255 and blue is 255, 0, 0, 255, the
      // same colours that leftColumn gives as 32-bit values.
      p[0] = red ? 0 : 255;
      p[1] = 0;
      p[2] = red ? 255 : 0;
      p[3] = 255;
    }
  }
  return bgra;
}

// Builds the expected frame with the plain converter, then joins the rows without their padding,
// because a frame is sent as exactly width * height * 2 bytes.
std::vector<std::uint8_t> packed2vuy(const std::vector<std::uint8_t>& bgra, int width, int height) {
  // 2vuy stores two pixels in four bytes, so an odd width is rounded up to a whole pair: 1001
  // pixels take 501 pairs, or 2004 bytes.
  const int stride = ((width + 1) / 2) * 4;
  std::vector<std::uint8_t> strided(std::size_t(stride) * height), packed;
  EXPECT_TRUE(fw::convertBGRAToUYVY(bgra.data(), width * 4, strided.data(), stride, width, height));
  for (int y = 0; y < height; ++y) {
    // Keeps width * 2 bytes of each row. At width 1001 that is 2002 of 2004, so the second half of
    // the last pair is dropped; at an even width nothing is.
    packed.insert(packed.end(), strided.begin() + y * stride, strided.begin() + y * stride + width * 2);
  }
  return packed;
}

// The frame server's send, as the camera road hands it the frames.
fw::FrameSend sendTo(fw::VirtCamServer& server) {
  // The server is captured by reference and must outlive the returned function.
  return [&server](const unsigned char* frame, fw::FrameSize size, std::uint64_t timestamp,
                   std::uint32_t numerator, std::uint32_t denominator) {
    server.sendFrameWithSize(frame, size, timestamp, numerator, denominator);
  };
}

// A file that can't be opened reads as empty, which then fails the comparison with the expected
// pixels.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(OutputStageWithServer, ClientProcessReceivesTheRenderedFramesPacked) {
  fw::test::IsolatedEnvironment environment;
  fw::test::TempDir saved;
  auto context = fw::GLContext::create();
  ASSERT_TRUE(context) << "no OpenGL 3.2 core context (run under xvfb-run)";

  // The process id keeps test runs going on at the same time from sharing a service name.
  const QString service = QStringLiteral("org.framewell.test.outputstage.%1").arg(getpid());
  fw::VirtCamServer server(service);
  server.startVirtCamServer();
  ASSERT_TRUE(server.mPort());
  fw::test::ChildProcess probe(QStringLiteral(FRAMEWELL_BIN_DIR "/framewell-probe"),
                               {QStringLiteral("--service"), service, QStringLiteral("--save"), saved.path(),
                                QStringLiteral("--count"), QStringLiteral("4")});
  // Sending starts only once the server counts the probe as a client; a frame sent earlier would
  // have nobody to receive it.
  ASSERT_TRUE(fw::test::waitUntil([&] { return server.mClientPorts().count() == 1; }, 10s))
      << "probe: " << probe.standardOutput().toStdString() << probe.standardError().toStdString();

  struct Frame {
    int width, height;
    bool mirror;
  };
  // The number of entries must match the --count given to the probe. One stage handles them all,
  // so both the mirroring and the frame size change between sends.
  const Frame frames[] = {{1001, 10, false}, {1001, 10, true}, {640, 8, true}, {7, 3, false}};
  fw::OutputStage stage(fw::OutputStageDependencies{.road = fw::OutputRoad::GL});
  // Holds every image until the test ends, since outputFrame is given only a raw pointer.
  std::vector<std::shared_ptr<fw::test::FakeFrameImage>> images;
  // Read before the first send, as the lower bound for the first timestamp.
  const std::uint64_t before = fw::monotonicNanoseconds();
  for (const Frame& f : frames) {
    auto image = std::make_shared<fw::test::FakeFrameImage>(context, f.width, f.height, leftColumn);
    images.push_back(image);
    stage.outputFrame(context, std::uint32_t(f.width), std::uint32_t(f.height), image.get(), f.mirror,
                      image->textureSize(), sendTo(server));
  }
  // The output and the saved files are examined only after the probe has exited, when both are
  // complete.
  ASSERT_EQ(probe.wait(20s), std::optional<int>(0)) << probe.standardError().toStdString();

  // One line per frame: size, timestamp and rate as sent.
  const QString out = probe.standardOutput();
  // Width and height are matched as any text without spaces, but toInt gives 0 for anything that
  // isn't a whole number, so a fractional size fails below.
  QRegularExpression line(
      QStringLiteral(R"(frame (\d+): (\S+) x (\S+), timestamp (\d+), rate (\d+)/(\d+), (\d+) bytes)"));
  std::vector<std::uint64_t> stamps;
  auto it = line.globalMatch(out);
  for (const Frame& f : frames) {
    ASSERT_TRUE(it.hasNext()) << out.toStdString();
    const QRegularExpressionMatch m = it.next();
    SCOPED_TRACE(m.captured(0).toStdString());
    EXPECT_EQ(m.captured(2).toInt(), f.width);
    EXPECT_EQ(m.captured(3).toInt(), f.height);
    // 30000 over 1000 is 30 frames a second.
    EXPECT_EQ(m.captured(5), QStringLiteral("30000"));
    EXPECT_EQ(m.captured(6), QStringLiteral("1000"));
    // The byte count leaves no room for row padding: 1001 x 10 gives 20020.
    EXPECT_EQ(m.captured(7).toLongLong(), qint64(f.width) * f.height * 2);
    stamps.push_back(m.captured(4).toULongLong());
  }
  EXPECT_GE(stamps.front(), before);
  // Timestamps must rise strictly; two equal ones fail.
  for (std::size_t i = 1; i < stamps.size(); ++i) EXPECT_GT(stamps[i], stamps[i - 1]);

  int index = 0;
  for (const Frame& f : frames) {
    // Saved files are numbered from 1, so the index goes up before the name is built.
    ++index;
    SCOPED_TRACE(testing::Message() << f.width << "x" << f.height << (f.mirror ? " mirrored" : ""));
    // The index is padded with zeros to six digits, so the first name is
    // frame-000001-1001x10.uyvy.
    const QString name =
        QStringLiteral("frame-%1-%2x%3.uyvy").arg(index, 6, 10, QChar('0')).arg(f.width).arg(f.height);
    const QByteArray bytes = readFile(QDir(saved.path()).filePath(name));
    const std::vector<std::uint8_t> got(bytes.begin(), bytes.end());
    EXPECT_EQ(got, packed2vuy(leftColumnPicture(f.width, f.height, f.mirror), f.width, f.height));
  }
}

// The step does not depend on anyone listening: with a server that never started (or one
// without clients) every frame is still rendered, read back and converted.
TEST(OutputStageWithServer, FramesAreRenderedAndConvertedWithNobodyListening) {
  fw::test::IsolatedEnvironment environment;
  auto context = fw::GLContext::create();
  ASSERT_TRUE(context) << "no OpenGL 3.2 core context (run under xvfb-run)";
  auto image = std::make_shared<fw::test::FakeFrameImage>(context, 16, 4, leftColumn);

  // startVirtCamServer is deliberately not called on this one.
  fw::VirtCamServer unstarted(QStringLiteral("org.framewell.test.outputstage.unstarted.%1").arg(getpid()));
  int conversions = 0;
  // Counts only the Conversion reports; any other resource adds 0.
  fw::OutputStage stage(fw::OutputStageDependencies{
      .made = [&](fw::OutputResource r) { conversions += r == fw::OutputResource::Conversion ? 1 : 0; }});
  std::vector<std::uint8_t> got;
  const fw::FrameSend toServer = sendTo(unstarted);
  for (int i = 0; i < 3; ++i) {
    stage.outputFrame(context, 16, 4, image.get(), false, image->textureSize(),
                      [&](const unsigned char* frame, fw::FrameSize size, std::uint64_t timestamp,
                          std::uint32_t n, std::uint32_t d) {
                        // Copies the 128 bytes during the send, so the check below doesn't rely on
                        // the frame pointer staying valid afterwards. Each send replaces the copy,
                        // leaving the last frame.
                        got.assign(frame, frame + 16 * 4 * 2);
                        toServer(frame, size, timestamp, n, d);
                      });
  }
  // One conversion per call, even though the same image is passed three times.
  EXPECT_EQ(conversions, 3);
  EXPECT_EQ(got, packed2vuy(leftColumnPicture(16, 4, false), 16, 4));
}

}  // namespace
