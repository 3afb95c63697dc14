// framewell-camera writing a real v4l2loopback device, read by real readers: ffmpeg, GStreamer
// and the kernel's read() from this process; and the device published into frame sharing by
// GStreamer's v4l2src, as a V4L2 camera is. Runs inside the test virtual machine
// (tests/vm/guest-camera.sh loads the module with two devices, "Elsewhere" and "Framewell");
// on a machine without those devices every case skips with the reason.

#include "tests/plugin/PipeWireGraph.h"
#include "tests/support/SourceReader.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestPicture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <linux/videodev2.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fw::test {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 640, kHeight = 480;
constexpr std::size_t kPictureBytes = std::size_t{kWidth} * kHeight * 2;
const QString kService = "org.framewell.vmtest";

// The loopback device with this card label, e.g. "/dev/video11"; empty when there is none.
QString deviceLabelled(const QString& label) {
  for (const QString& entry : QDir("/sys/class/video4linux").entryList({"video*"})) {
    QFile name("/sys/class/video4linux/" + entry + "/name");
    if (name.open(QIODevice::ReadOnly) && QString::fromUtf8(name.readAll()).trimmed() == label)
      return "/dev/" + entry;
  }
  return {};
}

std::vector<std::uint8_t> readBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray all = f.readAll();
  return {all.begin(), all.end()};
}

// How many bytes of `picture` differ from `expected` by more than `tolerance`.
std::size_t bytesOff(const std::uint8_t* picture, const std::vector<std::uint8_t>& expected, int tolerance) {
  std::size_t off = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (std::abs(int(picture[i]) - int(expected[i])) > tolerance) ++off;
  return off;
}

// A program the guest has, or nothing.
QString program(const char* name) {
  for (const char* dir : {"/usr/bin/", "/bin/"})
    if (QFile::exists(QString(dir) + name)) return QString(dir) + name;
  return {};
}

// A reader of the camera through the kernel: this process opens the device and reads
// pictures with read(2), as simple capture programs do. (v4l2loopback 0.12 tells poll(2)
// nothing about a reader before its first read, so it reads without blocking and waits.)
class KernelReader {
 public:
  explicit KernelReader(const QString& path)
      : fd_(::open(path.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK)) {}
  ~KernelReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool isOpen() const { return fd_ >= 0; }
  // The capture format; nothing while the device offers no capture (no writer yet).
  std::optional<v4l2_pix_format> captureFormat() {
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (::ioctl(fd_, VIDIOC_G_FMT, &fmt) != 0) return std::nullopt;
    return fmt.fmt.pix;
  }
  // One picture of `bytes` bytes, waiting up to `timeout`; empty on failure (errno kept).
  std::vector<std::uint8_t> read(std::size_t bytes, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> picture(bytes);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const ssize_t n = ::read(fd_, picture.data(), bytes);
      if (n == static_cast<ssize_t>(bytes)) return picture;
      if (n >= 0 || errno != EAGAIN || std::chrono::steady_clock::now() > deadline) return {};
      ::poll(nullptr, 0, 5);
    }
  }

 private:
  int fd_;
};

// Reads pictures until one is the test picture (the reader's queue may still hold older
// ones, or the camera's "no source" picture while it waits for frames); at most 90, which is
// three seconds of the camera. The last picture read, empty when reading failed.
std::vector<std::uint8_t> readTestPicture(KernelReader& reader) {
  const std::vector<std::uint8_t> expected = testPictureYUYV(kWidth, kHeight);
  std::vector<std::uint8_t> picture;
  for (int i = 0; i < 90; ++i) {
    picture = reader.read(kPictureBytes, 30s);
    if (picture.empty() || bytesOff(picture.data(), expected, 1) == 0) break;
  }
  return picture;
}

class CameraDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = deviceLabelled("Framewell");
    if (device_.isEmpty() || deviceLabelled("Elsewhere").isEmpty())
      GTEST_SKIP() << "needs the v4l2loopback devices \"Elsewhere\" and \"Framewell\" (tests/vm/run-vm)";
    ffmpeg_ = program("ffmpeg");
    gst_ = program("gst-launch-1.0");
    v4l2ctl_ = program("v4l2-ctl");
    if (ffmpeg_.isEmpty() || gst_.isEmpty() || v4l2ctl_.isEmpty())
      GTEST_SKIP() << "needs ffmpeg, gst-launch-1.0 and v4l2-ctl";
  }

  std::unique_ptr<ChildProcess> startSource(const QStringList& extra = {}) {
    QStringList args{"--service", kService, "--size", QString("%1x%2").arg(kWidth).arg(kHeight),
                     "--rate",    "30"};
    auto source = std::make_unique<ChildProcess>("framewell-test-vm-source", args + extra);
    EXPECT_TRUE(source->waitForOutput("vm-source: started", 30s)) << source->standardError().toStdString();
    return source;
  }

  // The camera, found by its label, writing 640x480 at 30 frames/s once it has said so.
  std::unique_ptr<ChildProcess> startCamera() {
    auto camera = std::make_unique<ChildProcess>(
        "framewell-camera",
        QStringList{"--output", "v4l2", "--size", QString("%1x%2").arg(kWidth).arg(kHeight), "--rate", "30",
                    "--service", kService});
    EXPECT_TRUE(camera->waitForOutput("V4L2: writing", 30s, true)) << camera->standardError().toStdString();
    return camera;
  }

  // Runs a reader to its end; its standard error on failure.
  void runReader(const QString& path, const QStringList& args, QString* output = nullptr) {
    ChildProcess reader(path, args);
    const auto status = reader.wait(90s);
    if (output) *output = reader.standardOutput() + reader.standardError();
    ASSERT_EQ(status, std::optional<int>(0))
        << path.toStdString() << ": " << reader.standardError().toStdString();
  }

  // `frames` pictures as ffmpeg's V4L2 input gives them, in `pixelFormat` (ffmpeg's name).
  std::vector<std::uint8_t> ffmpegFrames(int frames, const QString& pixelFormat) {
    const QString out = dir_.filePath(QString("ffmpeg-%1.raw").arg(++runs_));
    runReader(ffmpeg_, {"-hide_banner", "-loglevel", "error", "-f", "v4l2", "-i", device_, "-frames:v",
                        QString::number(frames), "-f", "rawvideo", "-pix_fmt", pixelFormat, "-y", out});
    return readBytes(out);
  }

  // `frames` pictures as GStreamer's v4l2src gives them, after `convert` (a pipeline piece,
  // may be empty); `caps` receives what gst-launch printed about the negotiated formats.
  std::vector<std::uint8_t> gstFrames(int frames, const QString& convert, QString* caps = nullptr) {
    const QString out = dir_.filePath(QString("gst-%1.raw").arg(++runs_));
    QStringList args{"-v", "v4l2src", "device=" + device_, "num-buffers=" + QString::number(frames)};
    for (const QString& piece : convert.split(' ', Qt::SkipEmptyParts)) args << piece;
    args << "!"
         << "filesink"
         << "location=" + out;
    runReader(gst_, args, caps);
    return readBytes(out);
  }

  // The mean of each channel over a 16 x 16 square at the centre of band `band` of the top
  // half of an RGB24 picture.
  static std::array<int, 3> bandColour(const std::vector<std::uint8_t>& rgb, int band) {
    const int cx = kWidth * (2 * band + 1) / 8, cy = kHeight / 4;
    std::array<long, 3> sum{};
    for (int y = cy - 8; y < cy + 8; ++y)
      for (int x = cx - 8; x < cx + 8; ++x)
        for (int c = 0; c < 3; ++c) sum[c] += rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3 + c];
    return {int(sum[0] / 256), int(sum[1] / 256), int(sum[2] / 256)};
  }

  // Checks the four bands of the RGB24 picture `rgb`, each channel within `tolerance`; logs what
  // the reader got.
  static void expectBandColours(const char* reader, const std::vector<std::uint8_t>& rgb, int tolerance = 3) {
    const std::size_t size = std::size_t{kWidth} * kHeight * 3;
    ASSERT_GE(rgb.size(), size) << reader;
    for (int band = 0; band < 4; ++band) {
      const auto got = bandColour(rgb, band);
      const auto& want = kBandColours[band];
      std::printf("colour %s: sent %02X%02X%02X got %02X%02X%02X\n", reader, want[0], want[1], want[2],
                  got[0], got[1], got[2]);
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], want[c], tolerance) << reader << " band " << band << " channel " << c;
    }
  }

  // Checks every whole picture in `bytes` against the test picture, byte for byte (within 1).
  static void expectTestPictures(const char* reader, const std::vector<std::uint8_t>& bytes, int frames) {
    ASSERT_EQ(bytes.size(), kPictureBytes * frames) << reader;
    const std::vector<std::uint8_t> expected = testPictureYUYV(kWidth, kHeight);
    for (int i = 0; i < frames; ++i)
      EXPECT_EQ(bytesOff(bytes.data() + kPictureBytes * i, expected, 1), 0u) << reader << " picture " << i;
    std::printf("bytes checked %s: %zu\n", reader, bytes.size());
  }

  QString device_, ffmpeg_, gst_, v4l2ctl_;
  IsolatedEnvironment env_;
  TempDir dir_;
  int runs_ = 0;
};

TEST_F(CameraDevice, ReadersGetTheExactPictureInTheAnnouncedFormat) {
  auto source = startSource();
  auto camera = startCamera();
  // Found by its label, with the other loopback device listed first.
  EXPECT_TRUE(camera->standardError().contains("to " + device_ + " (\"Framewell\")"))
      << camera->standardError().toStdString();

  QString fmt;
  runReader(v4l2ctl_, {"-d", device_, "--get-fmt-video", "--get-parm"}, &fmt);
  std::printf("%s", fmt.toUtf8().constData());
  EXPECT_TRUE(fmt.contains(QRegularExpression("Width/Height\\s*:\\s*640/480"))) << fmt.toStdString();
  EXPECT_TRUE(fmt.contains("'YUYV'")) << fmt.toStdString();
  EXPECT_TRUE(fmt.contains(QRegularExpression("Frames per second\\s*:\\s*30\\.000 \\(30/1\\)")))
      << fmt.toStdString();
  // BT.601, limited range: SMPTE 170M, or sRGB with the default encoding and quantization,
  // which V4L2 defines as BT.601 and limited range for Y'CbCr formats.
  const bool smpte170m = fmt.contains(QRegularExpression("Colorspace\\s*:\\s*SMPTE 170M"));
  const bool srgbDefaults =
      fmt.contains(QRegularExpression("Colorspace\\s*:\\s*sRGB")) &&
      fmt.contains(QRegularExpression("YCbCr/HSV Encoding\\s*:\\s*(Default|ITU-R 601)")) &&
      fmt.contains(QRegularExpression("Quantization\\s*:\\s*(Default|Limited Range)"));
  EXPECT_TRUE(smpte170m || srgbDefaults) << fmt.toStdString();

  expectTestPictures("ffmpeg -f v4l2", ffmpegFrames(3, "yuyv422"), 3);
  QString caps;
  expectTestPictures("gst v4l2src", gstFrames(3, "! video/x-raw,format=YUY2", &caps), 3);
  const QRegularExpressionMatch negotiated =
      QRegularExpression("v4l2src0.GstPad:src: caps = (video/x-raw[^\\n]*)").match(caps);
  std::printf("gst v4l2src caps: %s\n", negotiated.captured(1).toUtf8().constData());
  EXPECT_TRUE(negotiated.captured(1).contains("framerate=(fraction)30/1")) << caps.toStdString();
  // A reader that stopped comes back and gets the same.
  expectTestPictures("ffmpeg -f v4l2 (again)", ffmpegFrames(2, "yuyv422"), 2);

  // The camera told the server its state, which the server took: ready or in use, never failed.
  const QString out = source->standardOutput();
  EXPECT_TRUE(QRegularExpression("vm-source: cameras 1 \\(ready [01], in use [01], failed 0, silent 0\\)")
                  .match(out)
                  .hasMatch())
      << out.toStdString();
  EXPECT_FALSE(out.contains("Invalid camera state")) << out.toStdString();
  EXPECT_FALSE(out.contains("Invalid Mach Port Message ID")) << out.toStdString();
  // Readers are counted where the module reports them (0.13 and later, with a version in sysfs).
  if (QFile::exists("/sys/module/v4l2loopback/version"))
    EXPECT_TRUE(camera->standardError().contains("program reads " + device_))
        << camera->standardError().toStdString();
  else
    std::printf("v4l2loopback without a client-usage event: the camera reports its readers as unknown\n");
}

TEST_F(CameraDevice, ReadersConvertTheColoursRight) {
  auto source = startSource();
  auto camera = startCamera();
  expectBandColours("ffmpeg -f v4l2 -pix_fmt rgb24", ffmpegFrames(1, "rgb24"));
  // GStreamer's 8-bit path rounds twice (00FF00 came out as 00F900): a 16-bit intermediate,
  // as a careful reader would use, of which the high bytes are kept.
  const std::vector<std::uint8_t> argb64 = gstFrames(1, "! videoconvert ! video/x-raw,format=ARGB64");
  std::vector<std::uint8_t> rgb;
  for (std::size_t i = 0; i + 8 <= argb64.size(); i += 8)
    for (int c : {1, 2, 3}) rgb.push_back(argb64[i + 2 * c + 1]);  // A R G B, 16 bits each, little-endian
  expectBandColours("gst v4l2src ! videoconvert ! ARGB64", rgb);
  // What the 8-bit path gives, for the record.
  const std::vector<std::uint8_t> rgb8 = gstFrames(1, "! videoconvert ! video/x-raw,format=RGB");
  for (int band = 0; band < 4 && rgb8.size() >= std::size_t{kWidth} * kHeight * 3; ++band) {
    const auto got = bandColour(rgb8, band);
    std::printf("colour gst v4l2src ! videoconvert ! RGB (8-bit): sent %02X%02X%02X got %02X%02X%02X\n",
                kBandColours[band][0], kBandColours[band][1], kBandColours[band][2], got[0], got[1], got[2]);
  }
}

TEST_F(CameraDevice, V4L2SourcePublishesTheDeviceIntoFrameSharing) {
  // The V4L2 camera route of docs/publishing.md, as a user pastes it: GStreamer's v4l2src reads
  // the device the camera writes, framewellsink publishes it, and the application's frame client
  // reads it back. videoconvert's 8-bit path rounds twice (00FF00 comes out as 00F900), hence
  // the tolerance on the bands; the ramps below them are checked against this project's own
  // BT.601 conversion of the test picture.
  constexpr int kTolerance = 8;
  auto source = startSource();
  auto camera = startCamera();
  ChildProcess publisher(gst_,
                         {"v4l2src", "device=" + device_, "!", "videoconvert", "!", "framewellsink",
                          "source-name=Camera", "source-id=vm-v4l2src"},
                         {"GST_PLUGIN_PATH=" FRAMEWELL_GST_PLUGIN_DIR});
  const std::optional<QString> id = waitForSourceNamed("Camera", 60s);
  ASSERT_EQ(id, std::optional<QString>("vm-v4l2src")) << publisher.standardError().toStdString();
  SourceReader reader(*id, SourceReader::Reading::CpuPixels);
  ASSERT_TRUE(reader.ok());

  const auto toRgb = [](const Picture& p) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(p.argb.size() * 3);
    for (std::uint32_t v : p.argb)
      for (int shift : {16, 8, 0}) rgb.push_back(std::uint8_t(v >> shift));
    return rgb;
  };
  // The first pictures may be the camera's "no source" one, from before the first frame.
  std::optional<Picture> last;
  const auto got = reader.waitForFrame(60s, [&](const Picture& p) {
    last = p;
    if (p.width != std::uint32_t(kWidth) || p.height != std::uint32_t(kHeight)) return false;
    const std::vector<std::uint8_t> rgb = toRgb(p);
    for (int band = 0; band < 4; ++band)
      for (int c = 0; c < 3; ++c)
        if (std::abs(bandColour(rgb, band)[c] - kBandColours[band][c]) > kTolerance) return false;
    return true;
  });
  if (!got && last)
    expectBandColours("v4l2src ! videoconvert ! framewellsink (last)", toRgb(*last), kTolerance);
  ASSERT_TRUE(got) << (last ? QString("last picture %1x%2").arg(last->width).arg(last->height)
                            : QString("no picture"))
                          .toStdString()
                   << publisher.standardError().toStdString();
  expectBandColours("v4l2src ! videoconvert ! framewellsink", toRgb(*got), kTolerance);

  // videoconvert interpolates chroma between pairs of pixels where the reference repeats it per
  // pair: where the ramps' chroma wraps around from one pair to the next, and at the left and
  // right edges, where it has no neighbour to interpolate with, the two differ, so those pixels
  // (about one in thirteen) are left out.
  const std::vector<std::uint8_t> yuyv = testPictureYUYV(kWidth, kHeight);
  std::vector<std::uint8_t> want(std::size_t{kWidth} * kHeight * 4);
  ASSERT_TRUE(convertYUYVToBGRA(yuyv.data(), kWidth * 2, want.data(), kWidth * 4, kWidth, kHeight));
  const auto smooth = [&](int x, int y) {
    const int first = x & ~1;
    const std::uint8_t* pair = yuyv.data() + (std::size_t(y) * kWidth + first) * 2;  // Y' Cb Y' Cr
    for (int step : {-1, 1}) {
      if (first + 2 * step < 0 || first + 2 * step >= kWidth) return false;
      for (int c : {1, 3})
        if (std::abs(int(pair[c]) - int(pair[4 * step + c])) > 6) return false;
    }
    return true;
  };
  int off = 0, worst = 0, compared = 0;
  for (int y = kHeight / 2; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      if (!smooth(x, y)) continue;
      ++compared;
      const std::uint32_t v = got->argb[std::size_t(y) * kWidth + x];
      const std::uint8_t* w = want.data() + (std::size_t(y) * kWidth + x) * 4;
      int d = 0;
      for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int((v >> (8 * c)) & 0xFF) - int(w[c])));
      worst = std::max(worst, d);
      if (d > kTolerance) ++off;
    }
  std::printf("v4l2src ramps: %d of %d pixels compared, %d off by more than %d, worst %d\n", compared,
              kWidth * kHeight / 2, off, kTolerance, worst);
  EXPECT_EQ(off, 0);
}

TEST_F(CameraDevice, TwoReadersAtOnce) {
  auto source = startSource();
  auto camera = startCamera();
  // ffmpeg streams (mmap buffers) while this process reads the same pictures with read(2).
  const QString ffmpegOut = dir_.filePath("both-ffmpeg.raw");
  ChildProcess first(ffmpeg_, {"-hide_banner", "-loglevel", "warning", "-f", "v4l2", "-i", device_,
                               "-frames:v", "40", "-f", "rawvideo", "-pix_fmt", "yuyv422", "-y", ffmpegOut});
  ASSERT_TRUE(waitUntil([&] { return QFileInfo(ffmpegOut).size() > 0; }, 60s))
      << first.standardError().toStdString();
  KernelReader second(device_);
  std::vector<std::uint8_t> pictures;
  for (int i = 0; i < 20; ++i) {
    const std::vector<std::uint8_t> picture = readTestPicture(second);
    pictures.insert(pictures.end(), picture.begin(), picture.end());
  }
  ASSERT_EQ(first.wait(90s), std::optional<int>(0)) << first.standardError().toStdString();
  expectTestPictures("ffmpeg beside read(2)", readBytes(ffmpegOut), 40);
  expectTestPictures("read(2) beside ffmpeg", pictures, 20);
}

TEST_F(CameraDevice, TwoStreamingReadersAtOnce) {
  // v4l2loopback 0.12 (no version in sysfs) resets every reader's buffers when another reader
  // asks for buffers (VIDIOC_REQBUFS): the first reader's next VIDIOC_DQBUF fails with EINVAL
  // and ffmpeg stops. Nothing a writer can change; later releases keep readers apart.
  if (!QFile::exists("/sys/module/v4l2loopback/version"))
    GTEST_SKIP() << "v4l2loopback 0.12 cannot stream to two mmap readers that start one after the other";
  auto source = startSource();
  auto camera = startCamera();
  const QString ffmpegOut = dir_.filePath("both-ffmpeg.raw"), gstOut = dir_.filePath("both-gst.raw");
  ChildProcess first(ffmpeg_, {"-hide_banner", "-loglevel", "warning", "-f", "v4l2", "-i", device_,
                               "-frames:v", "60", "-f", "rawvideo", "-pix_fmt", "yuyv422", "-y", ffmpegOut});
  ASSERT_TRUE(waitUntil([&] { return QFileInfo(ffmpegOut).size() > 0; }, 60s))
      << first.standardError().toStdString();
  ChildProcess second(
      gst_, {"v4l2src", "device=" + device_, "num-buffers=20", "!", "filesink", "location=" + gstOut});
  ASSERT_EQ(first.wait(90s), std::optional<int>(0)) << first.standardError().toStdString();
  ASSERT_EQ(second.wait(90s), std::optional<int>(0)) << second.standardError().toStdString();
  expectTestPictures("ffmpeg beside gst", readBytes(ffmpegOut), 60);
  expectTestPictures("gst beside ffmpeg", readBytes(gstOut), 20);
}

TEST_F(CameraDevice, AReaderOpenedBeforeTheCameraGetsPicturesOnceItWrites) {
  KernelReader early(device_);
  ASSERT_TRUE(early.isOpen()) << std::strerror(errno);
  // exclusive_caps=1: no capture before a writer has set the format.
  QString caps;
  runReader(v4l2ctl_, {"-d", device_, "-D"}, &caps);
  const QString deviceCaps = caps.mid(caps.indexOf("Device Caps"));
  EXPECT_TRUE(deviceCaps.contains("Video Output")) << caps.toStdString();
  EXPECT_FALSE(deviceCaps.contains("Video Capture")) << caps.toStdString();
  EXPECT_FALSE(early.captureFormat().has_value());

  auto source = startSource();
  auto camera = startCamera();
  const auto format = early.captureFormat();
  ASSERT_TRUE(format.has_value());
  EXPECT_EQ(format->width, std::uint32_t(kWidth));
  EXPECT_EQ(format->height, std::uint32_t(kHeight));
  EXPECT_EQ(format->pixelformat, std::uint32_t(V4L2_PIX_FMT_YUYV));
  std::printf("capture format: colorspace %u, ycbcr_enc %u, quantization %u\n", format->colorspace,
              format->ycbcr_enc, format->quantization);
  // The first pictures may be the camera's "no source" one, from before the first frame.
  expectTestPictures("read(2), opened before the writer", readTestPicture(early), 1);
}

TEST_F(CameraDevice, KeepsItsSizeAndLetterboxesWhenTheSourceChangesSize) {
  auto source = startSource({"--resize-after", "30", "--resize", "640x360"});
  auto camera = startCamera();
  ASSERT_TRUE(camera->waitForOutput("frames of 640x360 arrive", 60s, true))
      << camera->standardError().toStdString();
  const std::vector<std::uint8_t> rgb = ffmpegFrames(1, "rgb24");
  ASSERT_EQ(rgb.size(), std::size_t{kWidth} * kHeight * 3);
  // 640x360 in 640x480: 60 black rows above and below, the picture in between.
  for (int y : {0, 30, 59, 420, 479})
    for (int x : {0, 320, 639})
      for (int c = 0; c < 3; ++c)
        EXPECT_LE(rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3 + c], 3) << "row " << y << " x " << x;
  // The first band's green, in the middle of the picture's top half (row 60 + 90).
  const std::size_t at = (std::size_t{150} * kWidth + 80) * 3;
  EXPECT_LE(rgb[at], 3);
  EXPECT_GE(rgb[at + 1], 252);
  EXPECT_LE(rgb[at + 2], 3);
}

TEST_F(CameraDevice, AHeldReaderKeepsGettingPicturesAcrossServerAndCameraRestarts) {
  auto source = startSource();
  auto camera = startCamera();
  KernelReader reader(device_);
  ASSERT_TRUE(reader.isOpen());
  ASSERT_EQ(reader.read(kPictureBytes, 30s).size(), kPictureBytes);

  // Framewell restarts: the camera keeps writing its last picture, then the new server's.
  source.reset();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(reader.read(kPictureBytes, 10s).size(), kPictureBytes) << "gap " << i;
  source = startSource();
  expectTestPictures("read(2) after the server restarted", readTestPicture(reader), 1);

  // The camera restarts while the reader holds the device: the device keeps its format and
  // the new camera writes into it.
  camera->signal(SIGTERM);
  ASSERT_EQ(camera->wait(30s), std::optional<int>(0));
  camera = startCamera();
  const auto format = reader.captureFormat();
  ASSERT_TRUE(format.has_value());
  EXPECT_EQ(format->width, std::uint32_t(kWidth));
  expectTestPictures("read(2) after the camera restarted", readTestPicture(reader), 1);
}

TEST_F(CameraDevice, TheAutomaticOutputIsListedOnceWherePipeWireRunsToo) {
  // With the device there, the automatic output writes it and publishes no PipeWire node of
  // its own: a program that lists PipeWire cameras sees the device at most once, through the
  // session manager's V4L2 monitor, and never a second "Framewell" beside it. The graph comes
  // up after the camera, as when the camera starts before the desktop session: the monitor
  // then finds the device offering capture.
  auto source = startSource();
  ChildProcess camera("framewell-camera",
                      {"--output", "auto", "--size", QString("%1x%2").arg(kWidth).arg(kHeight), "--rate",
                       "30", "--service", kService});
  ASSERT_TRUE(camera.waitForOutput("V4L2: writing", 30s, true)) << camera.standardError().toStdString();
  PipeWireGraph graph(env_);
  if (!graph.skipReason().empty()) GTEST_SKIP() << graph.skipReason();
  KernelReader reader(device_);
  expectTestPictures("read(2) of the automatic output", readTestPicture(reader), 1);
  EXPECT_FALSE(camera.standardError().contains("PipeWire")) << camera.standardError().toStdString();

  // What the graph lists once the monitor has had its time (it adds devices as it finds them).
  QString listed;
  waitUntil(
      [&] {
        listed.clear();
        for (const char* kind : {"Device", "Node"}) {
          ChildProcess cli("/usr/bin/pw-cli", {"ls", kind});
          if (cli.wait(10s) == 0) listed += cli.standardOutput();
        }
        return listed.contains("Framewell");
      },
      10s);
  std::printf("PipeWire devices and nodes with the automatic output on the device:\n%s\n",
              listed.toUtf8().constData());
  EXPECT_FALSE(listed.contains("framewell-camera")) << listed.toStdString();
  // The monitor learns of devices from udev: with it, the device is one camera node; without
  // it, none. Either way not two.
  int cameras = 0;
  for (const QString& block : listed.split("\tid "))
    if (block.contains("media.class = \"Video/Source\"") && block.contains("Framewell")) ++cameras;
  const bool udev = QFileInfo::exists("/run/udev/control");
  EXPECT_EQ(cameras, udev ? 1 : 0) << (udev ? "udev runs" : "no udev") << "\n" << listed.toStdString();
}

TEST_F(CameraDevice, TheWholeChainFeedsTheDevice) {
  // framewell-publish -> framewell (under Xvfb, GL on llvmpipe) -> framewell-camera -> ffmpeg.
  // Under emulation the GL chain delivers about 18 of 30 frames a second on two processors,
  // so only the picture is checked here; rates and restarts use the frame server helper.
  const QString xvfb = program("xvfb-run");
  if (xvfb.isEmpty()) GTEST_SKIP() << "needs xvfb-run (xvfb)";
  {
    QFile prefs(env_.configDir() + "/Framewell.conf");
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    prefs.write(
        "[General]\nLastSourceName=Green\nLastSourceAppName=framewell-publish\nFramewellFirstRun=false\n");
  }
  ChildProcess publisher("framewell-publish",
                         {"--pattern", "solid", "--color", "00FF00", "--size", "640x480", "--name", "Green"});
  ChildProcess framewell(xvfb, {"-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp", bin("framewell")});
  auto camera = std::make_unique<ChildProcess>(
      "framewell-camera", QStringList{"--output", "v4l2", "--size", "640x480", "--rate", "30"});
  ASSERT_TRUE(camera->waitForOutput("frames of 640x480 arrive", 120s, true))
      << camera->standardError().toStdString() << framewell.standardOutput().toStdString();
  const std::vector<std::uint8_t> rgb = ffmpegFrames(1, "rgb24");
  ASSERT_EQ(rgb.size(), std::size_t{kWidth} * kHeight * 3);
  const std::uint8_t* centre = rgb.data() + (std::size_t{240} * kWidth + 320) * 3;
  std::printf("colour whole chain, ffmpeg: sent 00FF00 got %02X%02X%02X\n", centre[0], centre[1], centre[2]);
  EXPECT_LE(centre[0], 3);
  EXPECT_GE(centre[1], 252);
  EXPECT_LE(centre[2], 3);
}

// Run by the guest before it loads the module itself (FW_VM_LOAD_MODULE=1): the camera starts
// with the automatic output and neither a device nor PipeWire, as on a machine where the user
// sets the device up from Framewell's window while the camera runs.
TEST(CameraDeviceLater, TheAutomaticOutputTakesADeviceLoadedWhileItRunsWithoutARestart) {
  if (qgetenv("FW_VM_LOAD_MODULE") != "1") GTEST_SKIP() << "only in the guest, before the module is loaded";
  if (!deviceLabelled("Framewell").isEmpty()) GTEST_SKIP() << "a \"Framewell\" device exists already";
  const QString modprobe = QFileInfo::exists("/usr/sbin/modprobe") ? "/usr/sbin/modprobe" : "/sbin/modprobe";
  IsolatedEnvironment env;
  ChildProcess camera("framewell-camera",
                      {"--output", "auto", "--size", QString("%1x%2").arg(kWidth).arg(kHeight), "--rate",
                       "30", "--service", kService});
  ASSERT_TRUE(camera.waitForOutput("automatic output: looking for a V4L2 device or PipeWire", 30s, true))
      << camera.standardError().toStdString();

  const auto loaded = std::chrono::steady_clock::now();
  ChildProcess load(modprobe, {"v4l2loopback", "devices=2", "video_nr=10,11", "exclusive_caps=1,1",
                               "card_label=Elsewhere,Framewell"});
  ASSERT_EQ(load.wait(60s), std::optional<int>(0)) << load.standardError().toStdString();
  ASSERT_TRUE(camera.waitForOutput("V4L2: writing", 30s, true)) << camera.standardError().toStdString();
  std::printf("device taken %lld ms after modprobe was started\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - loaded)
                                         .count()));
  EXPECT_TRUE(camera.standardError().contains("automatic output: the V4L2 camera device"))
      << camera.standardError().toStdString();
  const QString device = deviceLabelled("Framewell");
  ASSERT_FALSE(device.isEmpty());

  // No frame server yet: a reader gets the "no source" picture (Y' 40 in the middle, no colour).
  KernelReader reader(device);
  ASSERT_TRUE(reader.isOpen()) << std::strerror(errno);
  const std::vector<std::uint8_t> first = reader.read(kPictureBytes, 30s);
  ASSERT_EQ(first.size(), kPictureBytes);
  const std::size_t middle = (std::size_t{kHeight / 2} * kWidth + kWidth / 2) * 2;  // Y Cb Y Cr
  EXPECT_EQ(first[middle], 40);
  EXPECT_EQ(first[middle + 1], 128);

  // A server comes: the same reader gets its frames.
  ChildProcess source(
      "framewell-test-vm-source",
      {"--service", kService, "--size", QString("%1x%2").arg(kWidth).arg(kHeight), "--rate", "30"});
  ASSERT_TRUE(source.waitForOutput("vm-source: started", 30s));
  const std::vector<std::uint8_t> picture = readTestPicture(reader);
  ASSERT_EQ(picture.size(), kPictureBytes);
  EXPECT_EQ(bytesOff(picture.data(), testPictureYUYV(kWidth, kHeight), 1), 0u);
}

}  // namespace
}  // namespace fw::test
