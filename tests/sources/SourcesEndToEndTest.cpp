// The framewell binary with the sources beside frame sharing, each a process of its own: a
// PipeWire stream of another program and a video file reach a camera client (framewell-probe) in
// their colours.

#include "tests/sources/PrivateDesktop.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocalSocket>

#include <csignal>

namespace {

using namespace std::chrono_literals;
using fw::test::bin;
using fw::test::ChildProcess;

bool near(QRgb pixel, unsigned want, int tolerance) {
  return std::abs(qRed(pixel) - int((want >> 16) & 0xFF)) <= tolerance &&
         std::abs(qGreen(pixel) - int((want >> 8) & 0xFF)) <= tolerance &&
         std::abs(qBlue(pixel) - int(want & 0xFF)) <= tolerance;
}

// The last picture a probe that took `count` frames saved as PNG into `dir`.
QImage lastPicture(const QString& dir) {
  const QStringList files = QDir(dir).entryList({"frame-*.png"}, QDir::Files, QDir::Name);
  return files.isEmpty() ? QImage() : QImage(QDir(dir).filePath(files.last()));
}

// Framewell with no camera of its own and no help window: the probe is the camera.
void quietFramewell(const fw::test::IsolatedEnvironment& env) {
  env.storePreference("StartCameraKey", false);
  env.storePreference("FramewellFirstRun", false);
  env.storePreference("FramewellFirstRunVers", QStringLiteral(FRAMEWELL_VERSION));
}

// The colour of every frame of makeOrangeClip()'s clip.
constexpr unsigned kOrange = 0xEB8028;

// Makes `path` a one-second video file (ffmpeg's FFV1) of 30 orange frames of 320 x 240.
void makeOrangeClip(const QString& path) {
  ChildProcess ffmpeg("/usr/bin/ffmpeg",
                      {"-v", "error", "-f", "lavfi", "-i", "color=c=0xEB8028:s=320x240:r=30", "-frames:v",
                       "30", "-c:v", "ffv1", "-pix_fmt", "yuv420p", path});
  ASSERT_EQ(ffmpeg.wait(60s), std::optional<int>(0)) << ffmpeg.standardError().toStdString();
}

TEST(SourcesEndToEnd, APipeWireStreamIsListedChosenAndReachesTheCameraInItsColours) {
  fw::test::IsolatedEnvironment env;
  quietFramewell(env);
  fw::test::PrivateBus bus(env);
  if (!bus.ready()) GTEST_SKIP() << bus.whyNot().toStdString();
  fw::test::PrivatePipeWire pipewire(env);
  if (!pipewire.ready()) GTEST_SKIP() << pipewire.whyNot().toStdString();
  ChildProcess producer("/usr/bin/gst-launch-1.0",
                        {"-q", "videotestsrc", "pattern=smpte", "is-live=true", "!",
                         "video/x-raw,format=BGRx,width=320,height=240,framerate=30/1", "!", "pipewiresink",
                         "mode=provide", "stream-properties=p,node.description=Bars"});
  // Nothing is published through frame sharing: the only source, "Bars", is chosen by itself.
  ChildProcess app(bin("framewell"), {});
  fw::test::TempDir saved;
  ChildProcess probe(bin("framewell-probe"), {"--save", saved.path(), "--png", "--count", "5"});
  fw::test::waitUntil([&] { return !probe.running() || fw::test::gstreamerCrashed(producer); }, 60s);
  if (probe.running() && fw::test::gstreamerCrashed(producer)) GTEST_SKIP() << fw::test::kPipeWireSinkCrash;
  ASSERT_EQ(probe.wait(1s), std::optional<int>(0))
      << probe.standardError().toStdString() << "\nframewell: " << app.standardError().toStdString()
      << producer.standardError().toStdString() << pipewire.graph().toStdString();
  EXPECT_TRUE(probe.standardOutput().contains("320 x 240")) << probe.standardOutput().toStdString();
  const QImage picture = lastPicture(saved.path());
  ASSERT_FALSE(picture.isNull());
  // The bars through the camera's 4:2:2 Y'CbCr, within a few steps of each colour, and right to
  // left: Mirror is on by default.
  const unsigned bars[7] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF};
  for (int bar = 0; bar < 7; ++bar) {
    const QRgb p = picture.pixel(320 * (2 * bar + 1) / 14, 40);
    EXPECT_TRUE(near(p, bars[6 - bar], 8)) << "bar " << bar << ": " << std::hex << (p & 0xFFFFFF);
  }
  app.signal(SIGTERM);
  EXPECT_TRUE(app.wait(20s).has_value());
}

TEST(SourcesEndToEnd, AVideoFileOnTheCommandLinePlaysToTheCameraOrSaysWhyNot) {
  if (!QFileInfo::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  fw::test::IsolatedEnvironment env;
  quietFramewell(env);
  fw::test::TempDir dir;
  const QString clip = dir.filePath("orange.mkv");
  ASSERT_NO_FATAL_FAILURE(makeOrangeClip(clip));

  {
    ChildProcess app(bin("framewell"), {clip});
    fw::test::TempDir saved;
    // 40 frames: the one-second file has started over.
    ChildProcess probe(bin("framewell-probe"), {"--save", saved.path(), "--png", "--count", "40"});
    ASSERT_EQ(probe.wait(60s), std::optional<int>(0))
        << probe.standardError().toStdString() << "\nframewell: " << app.standardError().toStdString();
    const QImage picture = lastPicture(saved.path());
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(320, 240));
    for (const QPoint& at : {QPoint(0, 0), QPoint(160, 120), QPoint(319, 239)})
      EXPECT_TRUE(near(picture.pixel(at), kOrange, 6)) << std::hex << (picture.pixel(at) & 0xFFFFFF);
    app.signal(SIGTERM);
    EXPECT_TRUE(app.wait(20s).has_value());
  }

  // A file that is no video: the window says so in one sentence (and the log with it).
  const QString notes = dir.filePath("notes.mkv");
  QFile file(notes);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not a picture in sight\n");
  file.close();
  ChildProcess app(bin("framewell"), {notes});
  EXPECT_TRUE(app.waitForOutput("“notes.mkv” is not a video file GStreamer can read", 30s, true))
      << app.standardError().toStdString();
  app.signal(SIGTERM);
  EXPECT_TRUE(app.wait(20s).has_value());
}

TEST(SourcesEndToEnd, AFileOpenedWhileFramewellRunsPlaysInTheRunningOne) {
  if (!QFileInfo::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  fw::test::IsolatedEnvironment env;
  quietFramewell(env);
  fw::test::TempDir dir;
  const QString clip = dir.filePath("orange.mkv");
  ASSERT_NO_FATAL_FAILURE(makeOrangeClip(clip));

  ChildProcess first(bin("framewell"), {});
  const QString socket = env.runtimeDir() + "/framewell/instance/framewell.socket";
  ASSERT_TRUE(fw::test::waitUntil([&] { return QFileInfo::exists(socket); }, 20s))
      << first.standardError().toStdString();

  // Requests no launch of ours sends are not answered and open nothing.
  const QByteArray refused[] = {"open notes.mkv\n", "open /tmp/a\x01b\n", "open /\xff\xfe\n",
                                "open /" + QByteArray(5000, 'a') + "\n", "opens /tmp/x\n"};
  for (const QByteArray& request : refused) {
    QLocalSocket peer;
    peer.connectToServer(socket);
    ASSERT_TRUE(peer.waitForConnected(5000));
    peer.write(request);
    peer.flush();
    peer.waitForDisconnected(5000);
    EXPECT_EQ(peer.readAll(), "") << request.left(40).toStdString();
  }

  ChildProcess second(bin("framewell"), {clip});
  EXPECT_EQ(second.wait(20s), std::optional<int>(0)) << second.standardError().toStdString();
  EXPECT_EQ(second.standardError(), "Framewell runs already; it plays " + clip + "\n");
  fw::test::TempDir saved;
  ChildProcess probe(bin("framewell-probe"), {"--save", saved.path(), "--png", "--count", "5"});
  ASSERT_EQ(probe.wait(60s), std::optional<int>(0)) << first.standardError().toStdString();
  const QImage picture = lastPicture(saved.path());
  ASSERT_FALSE(picture.isNull());
  EXPECT_TRUE(near(picture.pixel(160, 120), kOrange, 6)) << std::hex << (picture.pixel(160, 120) & 0xFFFFFF);
  first.signal(SIGTERM);
  EXPECT_TRUE(first.wait(20s).has_value());
}

}  // namespace
