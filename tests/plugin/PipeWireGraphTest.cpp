// framewell-camera's PipeWire node in a graph with a session manager, as on a desktop: readers
// are GStreamer pipelines that state the size they want and are linked by WirePlumber alone.

#include "plugin/PipeWireOutput.h"
#include "tests/plugin/PipeWireGraph.h"
#include "tests/plugin/PipeWireReader.h"
#include "tests/support/CameraProcess.h"
#include "tests/support/TestPicture.h"

#include <gtest/gtest.h>

#include <QFile>

#include <array>
#include <atomic>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;
using fw::test::bin;
using fw::test::CameraProcess;
using fw::test::ChildProcess;
using fw::test::waitUntil;

const QString kGst = "/usr/bin/gst-launch-1.0";

// Why GStreamer cannot read PipeWire here; empty when it can.
std::string gstreamerMissing() {
  if (!QFileInfo::exists(kGst)) return "gst-launch-1.0 is not installed";
  ChildProcess inspect("/usr/bin/gst-inspect-1.0", {"pipewiresrc"});
  if (inspect.wait(30s) != 0) return "GStreamer has no pipewiresrc (gstreamer1.0-pipewire)";
  return {};
}

// A reader asking for width x height BGRx, writing each picture to `file` as it comes;
// `pictures` of them, or until stopped when 0.
QStringList readerArgs(int width, int height, const QString& file, int pictures) {
  QStringList args{"-q", "pipewiresrc", "client-name=fwreader"};
  if (pictures > 0) args << QString("num-buffers=%1").arg(pictures);
  args << "!" << QString("video/x-raw,format=BGRx,width=%1,height=%2").arg(width).arg(height) << "!"
       << "filesink"
       << "location=" + file << "buffer-mode=unbuffered";
  return args;
}

struct Picture {
  int width = 0, height = 0;
  QByteArray bgrx;
  // R, G, B at (x, y).
  std::array<int, 3> at(int x, int y) const {
    const auto* p =
        reinterpret_cast<const std::uint8_t*>(bgrx.constData()) + (std::size_t(y) * width + x) * 4;
    return {p[2], p[1], p[0]};
  }
};

// The last whole picture in `file`, or none yet.
std::optional<Picture> lastPicture(const QString& file, int width, int height) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const qint64 size = qint64(width) * height * 4;
  const qint64 whole = f.size() / size;
  if (whole == 0) return std::nullopt;
  f.seek((whole - 1) * size);
  return Picture{width, height, f.read(size)};
}

bool near(const std::array<int, 3>& got, const std::array<int, 3>& want, int tolerance) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(got[c] - want[c]) > tolerance) return false;
  return true;
}

std::string text(const std::array<int, 3>& c) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

// The "no source" picture's middle: Y' 40, no colour.
const std::array<int, 3> kNoSourceGrey{28, 28, 28};

TEST(PluginPipeWireGraph, EachReaderGetsTheSizeItAsksForWithTheFramesAspectKept) {
  fw::test::IsolatedEnvironment env;
  if (const std::string missing = gstreamerMissing(); !missing.empty()) GTEST_SKIP() << missing;
  fw::test::PipeWireGraph graph(env);
  if (!graph.skipReason().empty()) GTEST_SKIP() << graph.skipReason();

  CameraProcess camera({"--output", "pipewire", "--size", "1920x1080", "--service", "test.cam"});
  ChildProcess source(bin("framewell-test-vm-source"), {"--service", "test.cam", "--size", "1280x720"});
  ASSERT_TRUE(waitUntil([&] { return camera.logCount("registered with the frame server") >= 1; }, 20s))
      << camera.log().toStdString();

  fw::test::TempDir dir;
  const struct {
    int width, height;
    int barRows;  // black above and below a 16:9 frame
  } cases[] = {{640, 480, 60}, {1920, 1080, 0}, {1280, 720, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const QString file = dir.filePath(QString("%1x%2.bgrx").arg(c.width).arg(c.height));
    ChildProcess reader(kGst, readerArgs(c.width, c.height, file, 5));
    ASSERT_EQ(reader.wait(30s), std::optional<int>(0))
        << reader.standardError().toStdString() << camera.log().toStdString();
    const std::optional<Picture> picture = lastPicture(file, c.width, c.height);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(camera.log().contains(QString("a reader takes %1x%2 BGRx").arg(c.width).arg(c.height)))
        << camera.log().toStdString();
    if (c.barRows > 0) {
      EXPECT_TRUE(near(picture->at(c.width / 2, c.barRows / 2), {0, 0, 0}, 2))
          << "bar above: " << text(picture->at(c.width / 2, c.barRows / 2));
      EXPECT_TRUE(near(picture->at(c.width / 2, c.height - c.barRows / 2), {0, 0, 0}, 2)) << "bar below";
    }
    // The frame's colour bands fill its top half, edge to edge.
    const int y = c.barRows + (c.height - 2 * c.barRows) / 4;
    for (int band = 0; band < 4; ++band) {
      const int x = c.width * (2 * band + 1) / 8;
      const auto& want = fw::test::kBandColours[band];
      EXPECT_TRUE(near(picture->at(x, y), {want[0], want[1], want[2]}, 4))
          << "band " << band << ": " << text(picture->at(x, y));
    }
  }
}

TEST(PluginPipeWireGraph, AReaderOpenedBeforeAnySourceGetsEachNewServersFramesWithoutReopening) {
  fw::test::IsolatedEnvironment env;
  if (const std::string missing = gstreamerMissing(); !missing.empty()) GTEST_SKIP() << missing;
  fw::test::PipeWireGraph graph(env);
  if (!graph.skipReason().empty()) GTEST_SKIP() << graph.skipReason();

  // No frame server yet: the camera is there all the same, showing "no source".
  CameraProcess camera({"--output", "pipewire", "--size", "640x360", "--service", "test.cam"});
  // The reader opens the camera that is there (a session manager links a reader that came
  // first only sometimes).
  ASSERT_TRUE(waitUntil(
      [] {
        ChildProcess cli("/usr/bin/pw-cli", {"ls", "Node"});
        return cli.wait(10s) == 0 && cli.standardOutput().contains("framewell-camera");
      },
      20s))
      << camera.log().toStdString();
  fw::test::TempDir dir;
  const QString file = dir.filePath("reader.bgrx");
  ChildProcess reader(kGst, readerArgs(640, 360, file, 0));
  const auto middle = [&] {
    const std::optional<Picture> p = lastPicture(file, 640, 360);
    return p ? p->at(320, 180) : std::array<int, 3>{-1, -1, -1};
  };
  const auto green = [&] {
    const std::optional<Picture> p = lastPicture(file, 640, 360);
    return p && near(p->at(80, 90), {0, 255, 0}, 4);
  };
  ASSERT_TRUE(waitUntil([&] { return near(middle(), kNoSourceGrey, 3); }, 20s))
      << text(middle()) << "\n"
      << reader.standardError().toStdString() << camera.log().toStdString();
  EXPECT_TRUE(camera.log().contains("waiting for the frame server")) << camera.log().toStdString();

  for (int server = 1; server <= 2; ++server) {
    SCOPED_TRACE(server);
    {
      ChildProcess source(bin("framewell-test-vm-source"), {"--service", "test.cam", "--size", "640x360"});
      EXPECT_TRUE(waitUntil(green, 20s)) << text(middle()) << camera.log().toStdString();
    }
    // The server is gone: "no source" again after a moment, for the same reader.
    EXPECT_TRUE(waitUntil([&] { return near(middle(), kNoSourceGrey, 3); }, 20s)) << text(middle());
    EXPECT_TRUE(reader.running()) << reader.standardError().toStdString();
  }
  // At least once with each (a killed server may take one more registration as it goes).
  EXPECT_GE(camera.logCount("registered with the frame server"), 2) << camera.log().toStdString();
}

TEST(PluginPipeWireGraph, AReaderGetsPicturesAtTheRateItChose) {
  // The camera hands over 30 pictures a second; a reader at 15 gets every second one, a reader
  // at 60 each one twice, the second half a period later.
  fw::test::IsolatedEnvironment env;
  fw::test::PipeWireGraph graph(env);
  if (!graph.skipReason().empty()) GTEST_SKIP() << graph.skipReason();
  pw_init(nullptr, nullptr);
  for (const auto& [rate, perTen] : {std::pair{15, 5}, {60, 20}, {30, 10}}) {
    SCOPED_TRACE(rate);
    std::string log;
    std::mutex logMutex;
    auto output = fw::makePipeWireOutput({"Framewell Test", 640, 480, 30}, [&](const std::string& line) {
      std::lock_guard lock(logMutex);
      log += line + "\n";
    });
    ASSERT_TRUE(output->open());
    std::atomic<int> received{0};
    fw::test::PipeWireReader reader(
        "fwreader", 640, 480, SPA_VIDEO_FORMAT_YUY2, [&](const std::uint8_t*, std::size_t) { ++received; },
        rate, true);
    ASSERT_TRUE(reader.connected());
    std::vector<std::uint8_t> picture(output->format().frameBytes(), 128);
    // Linked and streaming once pictures arrive.
    ASSERT_TRUE(waitUntil(
        [&] {
          output->writeFrame(picture.data());
          return received > 0;
        },
        20s))
        << log;
    // Whatever came before the count started goes first.
    std::this_thread::sleep_for(200ms);
    // Each picture in turn, once everything the previous one gives has arrived.
    const int start = received;
    int expected = 0;
    for (int i = 1; i <= 10; ++i) {
      output->writeFrame(picture.data());
      expected = perTen * i / 10;
      ASSERT_TRUE(waitUntil([&] { return received - start >= expected; }, 5s))
          << "picture " << i << ": " << received - start << " of " << expected << "\n"
          << log;
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(received - start, perTen) << log;
  }
  pw_deinit();
}

}  // namespace
