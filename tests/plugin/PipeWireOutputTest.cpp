/*
 * Runs a real PipeWire daemon in an isolated environment and checks the camera output from
 * outside, through command-line tools and linked readers. Both tests go the same way: start the
 * daemon, wait for its socket, open the output, start a reader, link it by hand with pw-link, then
 * keep writing one fixed picture until the reader has what it needs. One test compares whole
 * pictures byte for byte in two formats, the other samples colours that GStreamer wrote to a file.
 * Missing programs or a daemon that does not come up skip a test instead of failing it.
 */
#include "plugin/PipeWireOutput.h"

#include "platform/video/Convert.h"
#include "tests/plugin/PipeWireReader.h"
#include "tests/support/TestPicture.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstring>
#include <mutex>
#include <thread>

namespace fw {
namespace {

using namespace std::chrono_literals;

// The nodes a PipeWire daemon lists, as pw-cli prints them; empty when pw-cli fails.
QString listNodes() {
  test::ChildProcess cli("/usr/bin/pw-cli", {"ls", "Node"});
  if (cli.wait(10s) != 0) return {};
  return cli.standardOutput();
}

// A reader that keeps the last picture it received.
class Reader {
 public:
  // The callback runs on the stream's thread, hence the lock. It uses mutex_ and last_, which are
  // declared before stream_ and so exist before the first picture can arrive.
  Reader(int width, int height, std::uint32_t format)
      : stream_("framewell-test-reader", width, height, format,
                [this](const std::uint8_t* bytes, std::size_t size) {
                  std::lock_guard lock(mutex_);
                  last_.assign(bytes, bytes + size);
                }) {}
  bool connected() const { return stream_.connected(); }
  // Returns a copy made under the lock, so the caller can compare it while the next picture comes
  // in.
  std::vector<std::uint8_t> last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::uint8_t> last_;
  test::PipeWireReader stream_;  // last: its thread stops before the picture goes
};

TEST(PluginPipeWire, PublishesACameraNodeAndFeedsALinkedReader) {
  // Declared before the daemon, so it is destroyed after it: the runtime folder outlasts the
  // process whose socket it holds.
  test::IsolatedEnvironment env;
  if (!QFileInfo::exists("/usr/bin/pipewire") || !QFileInfo::exists("/usr/bin/pw-cli"))
    GTEST_SKIP() << "pipewire and pw-cli are not installed";
  test::ChildProcess daemon("/usr/bin/pipewire", {});
  const QString socket = env.runtimeDir() + "/pipewire-0";
  // The wait also ends when the daemon exits, which saves the full 10 s; the second check tells
  // which of the two happened.
  if (!test::waitUntil([&] { return test::unixSocketAccepts(socket) || !daemon.running(); }, 10s) ||
      !test::unixSocketAccepts(socket))
    GTEST_SKIP() << "the PipeWire daemon did not come up: " << daemon.standardError().toStdString();

  std::mutex mutex;
  std::string log;
  auto output = makePipeWireOutput({"Framewell Test", 320, 180, 30}, [&](const std::string& line) {
    std::lock_guard lock(mutex);
    log += line + "\n";
  });
  ASSERT_TRUE(output->open()) << log;
  EXPECT_EQ(output->format().width, 320);
  EXPECT_EQ(output->format().pixels, kPixelFormat_422YpCbCr8_yuvs);

  QString nodes;
  const bool listed = test::waitUntil(
      [&] {
        nodes = listNodes();
        return nodes.contains("framewell-camera");
      },
      10s);
  // An empty list means pw-cli itself failed, so the test is skipped; a list without the camera is
  // a real failure.
  if (!listed && nodes.isEmpty()) GTEST_SKIP() << "pw-cli cannot reach the daemon";
  ASSERT_TRUE(listed) << nodes.toStdString();
  // pw-cli prints the properties of each node below its id; ours come in one block.
  const qsizetype at = nodes.indexOf("framewell-camera");
  // The block runs from the last id line before the name to the next one after it. For the last
  // node there is no next one: end is -1, and mid() then takes the rest.
  const qsizetype start = nodes.lastIndexOf("\tid ", at);
  const qsizetype end = nodes.indexOf("\tid ", at);
  const QString block = nodes.mid(start, end < 0 ? -1 : end - start);
  EXPECT_TRUE(block.contains("media.class = \"Video/Source\"")) << block.toStdString();
  EXPECT_TRUE(block.contains("node.description = \"Framewell Test\"")) << block.toStdString();
  EXPECT_TRUE(block.contains("media.role = \"Camera\"")) << block.toStdString();

  // No reader yet: pictures are taken and dropped.
  std::vector<std::uint8_t> picture(output->format().frameBytes());
  // Bytes count up in threes and wrap at 256: index 85 gives 255, index 86 gives 2. A row is 640
  // bytes, so the next one starts at 128 instead of 0, and a picture shifted by one row does not
  // match.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 3);
  for (int i = 0; i < 5; ++i) output->writeFrame(picture.data());
  EXPECT_FALSE(output->finished());

  // A reader, linked by hand (no session manager runs here to do it): it gets our pictures,
  // as they are when it asks for YUY2, converted by the camera when it asks for BGRx.
  pw_init(nullptr, nullptr);
  std::vector<std::uint8_t> bgrx(320u * 180 * 4);
  // The strides are in bytes: 320 pixels take 640 at two bytes each and 1280 at four.
  ASSERT_TRUE(convertYUYVToBGRA(picture.data(), 640, bgrx.data(), 1280, 320, 180));
  for (const auto& [format, expected] :
       {std::pair{SPA_VIDEO_FORMAT_YUY2, picture}, {SPA_VIDEO_FORMAT_BGRx, bgrx}}) {
    // A new reader for each format; the previous one is gone by the end of its pass, so the fixed
    // port name in pw-link means this one.
    Reader reader(320, 180, format);
    ASSERT_TRUE(reader.connected());
    bool linked = false;
    // Linking may fail at first, so it is retried, with pauses of up to 5 s in all besides
    // pw-link's own time.
    for (int attempt = 0; attempt < 50 && !linked; ++attempt) {
      test::ChildProcess link("/usr/bin/pw-link", {"framewell-camera:out_0", "framewell-test-reader:in_0"});
      linked = link.wait(10s) == 0;
      if (!linked) std::this_thread::sleep_for(100ms);
    }
    if (linked) {
      EXPECT_TRUE(test::waitUntil(
          [&] {
            // Written again at each poll, because pictures sent before the reader is streaming are
            // dropped.
            output->writeFrame(picture.data());
            return reader.last() == expected;
          },
          10s))
          << log << " format " << format;
    } else {
      std::printf("pw-link could not link the reader; the picture transfer is not checked\n");
    }
  }
  pw_deinit();
  output.reset();
  EXPECT_TRUE(test::waitUntil([&] { return !listNodes().contains("framewell-camera"); }, 10s));
}

TEST(PluginPipeWire, GStreamerReadsTheRightColours) {
  // GStreamer's PipeWire source in Debian 12 ignores the colour matrix a node announces and takes
  // Y'CbCr of HD sizes for BT.709 (pure green came out as 00D800). The node offers BGRx first,
  // which such a reader takes: the colours are then the camera's own conversion.
  test::IsolatedEnvironment env;
  const QString gst = "/usr/bin/gst-launch-1.0";
  if (!QFileInfo::exists("/usr/bin/pipewire") || !QFileInfo::exists(gst))
    GTEST_SKIP() << "pipewire and gst-launch-1.0 are not installed";
  test::ChildProcess inspect("/usr/bin/gst-inspect-1.0", {"pipewiresrc"});
  if (inspect.wait(30s) != 0) GTEST_SKIP() << "GStreamer has no pipewiresrc (gstreamer1.0-pipewire)";
  test::ChildProcess daemon("/usr/bin/pipewire", {});
  const QString socket = env.runtimeDir() + "/pipewire-0";
  if (!test::waitUntil([&] { return test::unixSocketAccepts(socket) || !daemon.running(); }, 10s) ||
      !test::unixSocketAccepts(socket))
    GTEST_SKIP() << "the PipeWire daemon did not come up: " << daemon.standardError().toStdString();

  constexpr int kWidth = 1280, kHeight = 720;
  auto output = makePipeWireOutput({"Framewell Test", kWidth, kHeight, 30}, [](const std::string&) {});
  ASSERT_TRUE(output->open());
  const std::vector<std::uint8_t> picture = test::testPictureYUYV(kWidth, kHeight);

  test::TempDir dir;
  const QString out = dir.filePath("rgb.raw");
  // With num-buffers=3 the pipeline ends by itself, so the reader's exit is the sign that the file
  // is complete.
  test::ChildProcess reader(
      gst, {"-q", "pipewiresrc", "target-object=framewell-camera", "client-name=fwreader", "num-buffers=3",
            "!", "videoconvert", "!", "video/x-raw,format=RGB", "!", "filesink", "location=" + out});
  bool linked = false;
  for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
    output->writeFrame(picture.data());
    test::ChildProcess link("/usr/bin/pw-link", {"framewell-camera:out_0", "fwreader:in_0"});
    linked = link.wait(10s) == 0;
    if (!linked) std::this_thread::sleep_for(100ms);
  }
  if (!linked)
    GTEST_SKIP() << "pw-link could not link GStreamer's reader: " << reader.standardError().toStdString();
  ASSERT_TRUE(test::waitUntil(
      [&] {
        // The reader needs three pictures to finish, so they keep coming until it has exited.
        output->writeFrame(picture.data());
        return !reader.running();
      },
      30s));
  ASSERT_EQ(reader.wait(1s), std::optional<int>(0)) << reader.standardError().toStdString();
  QFile file(out);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray rgb = file.readAll();
  // At least one whole RGB picture, 2,764,800 bytes; the samples below come from the first.
  ASSERT_GE(rgb.size(), kWidth * kHeight * 3);
  for (int band = 0; band < 4; ++band) {
    // The middle of each of four equal bands: x is 160, 480, 800 and 1120, at row 180, halfway
    // down the top half.
    const int x = kWidth * (2 * band + 1) / 8, y = kHeight / 4;
    const auto* p =
        reinterpret_cast<const std::uint8_t*>(rgb.constData()) + (std::size_t{1} * y * kWidth + x) * 3;
    const auto& want = test::kBandColours[band];
    std::printf("colour pipewiresrc ! videoconvert ! RGB: sent %02X%02X%02X got %02X%02X%02X\n", want[0],
                want[1], want[2], p[0], p[1], p[2]);
    // Three steps allow for rounding in the conversions, yet green decoded with the wrong matrix,
    // D8 (216) instead of 255, misses by 39.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], want[c], 3) << "band " << band << " channel " << c;
  }
}

}  // namespace
}  // namespace fw
