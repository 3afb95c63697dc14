// framewell-camera as a real process against real frame servers in processes of their own,
// its pictures read from its standard output.

#include "output/protocol/CameraState.h"
#include "tests/support/RawPeer.h"
#include "tests/support/CameraProcess.h"
#include "tests/support/RawService.h"
#include "tests/support/TestPicture.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace {

using namespace std::chrono_literals;
using fw::test::bin;
using fw::test::CameraProcess;
using fw::test::ChildProcess;
using fw::test::RawService;
using fw::test::TempDir;
using fw::test::waitUntil;

// The test server's frame n holds the bytes (n + i) mod 256: a UYVY picture as it is sent.
std::vector<std::uint8_t> serverFrame(unsigned n, std::size_t size) {
  std::vector<std::uint8_t> p(size);
  for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(n + i);
  return p;
}

// The frame numbers of the pictures in `bytes` that match `expected(n)` exactly, in order.
std::vector<unsigned> framesIn(const std::vector<std::uint8_t>& bytes, std::size_t pictureSize,
                               const std::function<std::vector<std::uint8_t>(unsigned)>& expected) {
  std::vector<unsigned> found;
  for (std::size_t at = 0; at + pictureSize <= bytes.size(); at += pictureSize) {
    const std::vector<std::uint8_t> picture(bytes.begin() + at, bytes.begin() + at + pictureSize);
    // Frame n's first byte is n mod 256 in every layout used below: search the 256 candidates.
    for (unsigned n = 0; n < 256; ++n)
      if (expected(n) == picture) {
        found.push_back(n);
        break;
      }
  }
  return found;
}

QStringList serverArgs(const QString& service, const QString& size, int frames) {
  return {"--service", service, "--size", size, "--interval", "20", "--frames", QString::number(frames)};
}

TEST(PluginCameraProcess, PassesUyvyFramesThroughUnchangedAtTheSameSize) {
  fw::test::IsolatedEnvironment env;
  CameraProcess camera(
      {"--output", "raw", "--format", "uyvy", "--size", "8x2", "--rate", "5", "--service", "test.cam"});
  ChildProcess server(bin("framewell-test-server"), serverArgs("test.cam", "8x2", 0));
  ASSERT_TRUE(waitUntil(
      [&] {
        return framesIn(camera.output(), 32, [](unsigned n) { return serverFrame(n, 32); }).size() >= 5;
      },
      20s))
      << camera.log().toStdString();
  const auto frames = framesIn(camera.output(), 32, [](unsigned n) { return serverFrame(n, 32); });
  // Server frames arrive in order. The server sends 50 a second, the camera shows 5: each
  // picture is the newest frame at its tick, so most frames in between are never shown.
  std::string seen;
  for (const unsigned n : frames) seen += std::to_string(n) + " ";
  for (std::size_t i = 1; i < frames.size(); ++i)
    EXPECT_LT((frames[i] - frames[i - 1]) & 255, 128u) << "frames seen: " << seen << "\n"
                                                       << camera.log().toStdString();
  EXPECT_EQ(camera.logCount("registered with the frame server \"test.cam\""), 1);
  // The whole output is whole pictures: the first picture before any frame is "no source".
  const auto all = camera.output();
  EXPECT_EQ(all.size() % 32, 0u);
}

TEST(PluginCameraProcess, WritesYuyvAndLetterboxesOtherSizes) {
  fw::test::IsolatedEnvironment env;
  // 4x2 frames into an 8x2 camera: two black pixels on either side, the frame in between.
  CameraProcess camera({"--output", "raw", "--size", "8x2", "--service", "test.cam"});
  ChildProcess server(bin("framewell-test-server"), serverArgs("test.cam", "4x2", 0));
  auto expected = [](unsigned n) {
    const auto src = serverFrame(n, 16);  // 4x2 UYVY
    std::vector<std::uint8_t> p;
    for (int row = 0; row < 2; ++row) {
      p.insert(p.end(), {16, 128, 16, 128});
      for (int pair = 0; pair < 2; ++pair) {
        const std::uint8_t* q = &src[row * 8 + pair * 4];  // Cb Y0 Cr Y1
        p.insert(p.end(), {q[1], q[0], q[3], q[2]});       // Y0 Cb Y1 Cr
      }
      p.insert(p.end(), {16, 128, 16, 128});
    }
    return p;
  };
  ASSERT_TRUE(waitUntil([&] { return framesIn(camera.output(), 32, expected).size() >= 3; }, 20s))
      << camera.log().toStdString();
}

TEST(PluginCameraProcess, RegistersAgainWithEachNewServerAndKeepsTheStreamGoing) {
  fw::test::IsolatedEnvironment env;
  CameraProcess camera({"--output", "raw", "--format", "uyvy", "--size", "8x2", "--service", "test.cam"});
  ASSERT_TRUE(waitUntil([&] { return camera.logCount("waiting for the frame server") >= 1; }, 20s));
  const auto match = [](unsigned n) { return serverFrame(n, 32); };

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    // Pictures are whole 32-byte writes, so this is a picture boundary.
    const std::size_t roundStart = camera.output().size();
    const auto framesThisRound = [&] {
      const auto all = camera.output();
      return framesIn(std::vector<std::uint8_t>(all.begin() + std::ptrdiff_t(roundStart), all.end()), 32,
                      match);
    };
    // Each server sends 40 frames, stops (disconnect to every client) and exits.
    ChildProcess server(bin("framewell-test-server"), serverArgs("test.cam", "8x2", 40));
    EXPECT_EQ(server.wait(20s), 0) << server.standardOutput().toStdString();
    EXPECT_TRUE(waitUntil([&] { return camera.logCount("the frame server stopped") >= round; }, 10s))
        << camera.log().toStdString();
    EXPECT_EQ(camera.logCount("registered with the frame server"), round);
    // The camera saw this server's last frames. Its log is a file but its pictures come through
    // a pipe that our reader thread drains, so they may trail the log line.
    waitUntil(
        [&] {
          const auto frames = framesThisRound();
          return !frames.empty() && frames.back() == 40u;
        },
        10s);
    const auto frames = framesThisRound();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), 40u);
  }
  // No crash, no wrong bytes: everything written is whole pictures; pictures keep coming.
  const std::size_t before = camera.output().size();
  EXPECT_TRUE(waitUntil([&] { return camera.output().size() >= before + 32 * 3; }, 10s));
  EXPECT_EQ(camera.output().size() % 32, 0u);
  EXPECT_EQ(camera.logCount("the connection to the frame server closed"), 0) << camera.log().toStdString();
}

TEST(PluginCameraProcess, StopsCleanlyOnSignalsAndWhenTheReaderGoesAway) {
  fw::test::IsolatedEnvironment env;
  {
    CameraProcess camera({"--output", "raw", "--size", "8x2", "--service", "test.cam"});
    ASSERT_TRUE(waitUntil([&] { return !camera.output().empty(); }, 20s));
    camera.signal(SIGTERM);
    EXPECT_EQ(camera.wait(10s), 0);
  }
  {
    CameraProcess camera({"--output", "raw", "--size", "8x2", "--service", "test.cam"});
    ASSERT_TRUE(waitUntil([&] { return !camera.output().empty(); }, 20s));
    camera.closeOutput();
    EXPECT_EQ(camera.wait(10s), 0);
    EXPECT_TRUE(camera.log().contains("the reader closed standard output")) << camera.log().toStdString();
  }
}

TEST(PluginCameraProcess, TakesTheServiceNameFromTheInformationTable) {
  fw::test::IsolatedEnvironment env;
  TempDir dir;
  QFile info(dir.filePath("Info.ini"));
  ASSERT_TRUE(info.open(QIODevice::WriteOnly));
  info.write("[Info]\nPluginServiceName=\"org.example.elsewhere\"\n");
  info.close();
  const QByteArray saved = qgetenv("FRAMEWELL_INFO_FILE");
  qputenv("FRAMEWELL_INFO_FILE", info.fileName().toLocal8Bit());
  CameraProcess camera({"--output", "raw", "--size", "8x2"});
  if (saved.isEmpty())
    qunsetenv("FRAMEWELL_INFO_FILE");
  else
    qputenv("FRAMEWELL_INFO_FILE", saved);
  ChildProcess server(bin("framewell-test-server"), serverArgs("org.example.elsewhere", "8x2", 0));
  EXPECT_TRUE(waitUntil(
      [&] { return camera.logCount("registered with the frame server \"org.example.elsewhere\"") == 1; },
      20s))
      << camera.log().toStdString();
}

TEST(PluginCameraProcess, KeepsRegisteringAndTellsTheServerWhenItsDeviceIsMissing) {
  fw::test::IsolatedEnvironment env;
  RawService service("test.cam");
  CameraProcess camera({"--output", "v4l2", "--device", "/nonexistent/video9", "--service", "test.cam"});
  for (int registration = 0; registration < 2; ++registration) {
    fw::UniqueFd client = service.accept(10s);
    ASSERT_TRUE(client) << camera.log().toStdString();
    fw::test::RawMessage message;
    ASSERT_EQ(fw::test::readMessage(client.get(), message, 10s), fw::test::ReadEnd::Message);
    EXPECT_EQ(message.id, 1u);
    // Right after registering: the state, failed, with the reason in words a user can act on.
    ASSERT_EQ(fw::test::readMessage(client.get(), message, 10s), fw::test::ReadEnd::Message);
    EXPECT_EQ(message.id, 4u);
    EXPECT_EQ(message.flags, 0u);
    std::vector<std::span<const std::uint8_t>> parts(message.components.begin(), message.components.end());
    const fw::Expected<fw::CameraStatus> status = fw::decodeCameraStatus(parts);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(status->state, fw::CameraState::Failed);
    EXPECT_EQ(status->readers, 0u);
    EXPECT_NE(status->message.find("cannot open the camera device /nonexistent/video9"), std::string::npos)
        << status->message;
    EXPECT_NE(status->message.find("sudo modprobe v4l2loopback"), std::string::npos) << status->message;
    // The output's own state, named by its device, with the same sentence.
    ASSERT_EQ(status->outputs.size(), 1u);
    EXPECT_EQ(status->outputs[0], (fw::CameraOutputStatus{fw::CameraOutputKind::V4L2, fw::CameraState::Failed,
                                                          0, "/nonexistent/video9", status->message}));
    // Nothing more while nothing changes; then the connection ends and the camera comes back.
    EXPECT_EQ(fw::test::readMessage(client.get(), message, 500ms), fw::test::ReadEnd::Timeout);
  }
  EXPECT_FALSE(camera.wait(0ms).has_value()) << "still running";
}

TEST(PluginCameraProcess, ShowsNoSourceFromTheStartUntilAServerComesThenItsFrames) {
  // Framewell starts the camera before any source is chosen: a reader already gets pictures,
  // and the frames of the first server in the same stream.
  fw::test::IsolatedEnvironment env;
  CameraProcess camera({"--output", "raw", "--format", "uyvy", "--size", "8x2", "--service", "test.cam"});
  // 8x2 is too small for the outline: all of it is the dark grey, Y' 40 without colour.
  std::vector<std::uint8_t> noSource;
  for (int i = 0; i < 16; ++i) noSource.insert(noSource.end(), {128, 40});
  ASSERT_TRUE(waitUntil([&] { return camera.output().size() >= 3 * 32; }, 20s)) << camera.log().toStdString();
  const auto before = camera.output();
  for (std::size_t at = 0; at + 32 <= before.size(); at += 32)
    ASSERT_EQ(std::vector<std::uint8_t>(before.begin() + std::ptrdiff_t(at),
                                        before.begin() + std::ptrdiff_t(at + 32)),
              noSource)
        << "picture " << at / 32;
  EXPECT_EQ(camera.logCount("waiting for the frame server \"test.cam\""), 1) << camera.log().toStdString();

  ChildProcess server(bin("framewell-test-server"), serverArgs("test.cam", "8x2", 0));
  EXPECT_TRUE(waitUntil(
      [&] { return !framesIn(camera.output(), 32, [](unsigned n) { return serverFrame(n, 32); }).empty(); },
      20s))
      << camera.log().toStdString();
}

TEST(PluginCameraProcess, AutomaticOutputTakesPipeWireWithoutADeviceAndSaysWhatItUses) {
  fw::test::IsolatedEnvironment env;
  const auto firstState = [](RawService& service,
                             const CameraProcess& camera) -> fw::Expected<fw::CameraStatus> {
    fw::UniqueFd client = service.accept(20s);
    if (!client) return fw::Error{"no registration: " + camera.log().toStdString()};
    fw::test::RawMessage message;
    if (fw::test::readMessage(client.get(), message, 10s) != fw::test::ReadEnd::Message ||
        fw::test::readMessage(client.get(), message, 10s) != fw::test::ReadEnd::Message || message.id != 4)
      return fw::Error{"no state: " + camera.log().toStdString()};
    std::vector<std::span<const std::uint8_t>> parts(message.components.begin(), message.components.end());
    return fw::decodeCameraStatus(parts);
  };
  // The machine has no video devices, so the label is found nowhere.
  const QStringList args{"--output", "auto", "--label", "Framewell Test Absent", "--service", "test.cam"};
  {
    // Neither: both outputs say how to get them, and the camera keeps running.
    RawService service("test.cam");
    CameraProcess camera(args);
    const fw::Expected<fw::CameraStatus> status = firstState(service, camera);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(status->state, fw::CameraState::Failed);
    ASSERT_EQ(status->outputs.size(), 2u);
    EXPECT_EQ(status->outputs[0].kind, fw::CameraOutputKind::V4L2);
    EXPECT_EQ(status->outputs[0].state, fw::CameraState::Failed);
    EXPECT_NE(status->outputs[0].message.find("sudo modprobe v4l2loopback"), std::string::npos)
        << status->outputs[0].message;
    EXPECT_EQ(status->outputs[1].kind, fw::CameraOutputKind::PipeWire);
    EXPECT_EQ(status->outputs[1].state, fw::CameraState::Failed);
    EXPECT_NE(status->outputs[1].message.find("systemctl --user start pipewire"), std::string::npos)
        << status->outputs[1].message;
    EXPECT_FALSE(camera.wait(0ms).has_value()) << "still running";
  }
  if (!QFileInfo::exists("/usr/bin/pipewire")) GTEST_SKIP() << "pipewire is not installed";
  ChildProcess daemon("/usr/bin/pipewire", {});
  const QString socket = env.runtimeDir() + "/pipewire-0";
  if (!waitUntil([&] { return fw::test::unixSocketAccepts(socket) || !daemon.running(); }, 10s) ||
      !fw::test::unixSocketAccepts(socket))
    GTEST_SKIP() << "the PipeWire daemon did not come up: " << daemon.standardError().toStdString();
  RawService service("test.cam");
  CameraProcess camera(args);
  const fw::Expected<fw::CameraStatus> status = firstState(service, camera);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->state, fw::CameraState::Ready) << status->message;
  ASSERT_EQ(status->outputs.size(), 1u) << "only the output in use";
  EXPECT_EQ(status->outputs[0], (fw::CameraOutputStatus{fw::CameraOutputKind::PipeWire,
                                                        fw::CameraState::Ready, 0, "framewell-camera", ""}));
  EXPECT_TRUE(camera.log().contains("automatic output: no V4L2 camera device, so the PipeWire camera node"))
      << camera.log().toStdString();

  // PipeWire restarts (an update): the node comes back by itself.
  const auto nodeListed = [] {
    ChildProcess cli("/usr/bin/pw-cli", {"ls", "Node"});
    return cli.wait(10s) == 0 && cli.standardOutput().contains("framewell-camera");
  };
  ASSERT_TRUE(waitUntil(nodeListed, 20s)) << camera.log().toStdString();
  daemon.signal(SIGTERM);
  ASSERT_TRUE(daemon.wait(10s).has_value());
  ASSERT_TRUE(
      waitUntil([&] { return camera.log().contains("PipeWire: the connection to the daemon ended"); }, 20s))
      << camera.log().toStdString();
  ChildProcess again("/usr/bin/pipewire", {});
  EXPECT_TRUE(waitUntil(nodeListed, 20s)) << camera.log().toStdString();
  EXPECT_EQ(camera.logCount("automatic output: no V4L2 camera device, so the PipeWire camera node"), 2)
      << camera.log().toStdString();
}

TEST(PluginCameraProcess, ThePipeWireOutputWaitsForItsDaemonAndPublishesTheNodeWhenItComes) {
  fw::test::IsolatedEnvironment env;
  if (!QFileInfo::exists("/usr/bin/pipewire") || !QFileInfo::exists("/usr/bin/pw-cli"))
    GTEST_SKIP() << "pipewire and pw-cli are not installed";
  RawService service("test.cam");
  CameraProcess camera({"--output", "pipewire", "--service", "test.cam"});
  fw::UniqueFd client = service.accept(20s);
  ASSERT_TRUE(client) << camera.log().toStdString();
  fw::test::RawMessage message;
  ASSERT_EQ(fw::test::readMessage(client.get(), message, 10s), fw::test::ReadEnd::Message);
  ASSERT_EQ(fw::test::readMessage(client.get(), message, 10s), fw::test::ReadEnd::Message);
  std::vector<std::span<const std::uint8_t>> parts(message.components.begin(), message.components.end());
  const fw::Expected<fw::CameraStatus> status = fw::decodeCameraStatus(parts);
  ASSERT_TRUE(status) << status.error().message;
  ASSERT_EQ(status->outputs.size(), 1u);
  EXPECT_EQ(status->outputs[0].kind, fw::CameraOutputKind::PipeWire);
  EXPECT_EQ(status->outputs[0].state, fw::CameraState::Failed);
  EXPECT_NE(status->outputs[0].message.find("systemctl --user start pipewire"), std::string::npos)
      << status->outputs[0].message;

  ChildProcess daemon("/usr/bin/pipewire", {});
  EXPECT_TRUE(waitUntil(
      [] {
        ChildProcess cli("/usr/bin/pw-cli", {"ls", "Node"});
        return cli.wait(10s) == 0 && cli.standardOutput().contains("framewell-camera");
      },
      20s))
      << camera.log().toStdString();
  // The next state says so.
  ASSERT_EQ(fw::test::readMessage(client.get(), message, 10s), fw::test::ReadEnd::Message);
  std::vector<std::span<const std::uint8_t>> now(message.components.begin(), message.components.end());
  const fw::Expected<fw::CameraStatus> later = fw::decodeCameraStatus(now);
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_EQ(later->state, fw::CameraState::Ready);
  EXPECT_EQ(camera.logCount("PipeWire: no PipeWire daemon to connect to"), 1) << camera.log().toStdString();
}

TEST(PluginCameraProcess, BacksOffFromAServerThatClosesEveryRegistration) {
  fw::test::IsolatedEnvironment env;
  RawService service("test.cam");
  CameraProcess camera({"--output", "raw", "--size", "8x2", "--service", "test.cam"});
  // A server that hangs up at once is asked again 100, 200, 400, 800 and 1600 ms later at the
  // soonest: at most six registrations in the 3 s from the first one (it was 145 a second
  // without the back-off). Counted from the first registration, not from the start, which
  // takes its own time.
  fw::UniqueFd first = service.accept(20s);
  ASSERT_TRUE(first) << camera.log().toStdString();
  first.reset();
  int registrations = 1;
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until)
    if (fw::UniqueFd client = service.accept(50ms)) ++registrations;
  EXPECT_LE(registrations, 6) << camera.log().toStdString();
  // It does keep asking.
  if (registrations == 1) {
    EXPECT_TRUE(service.accept(20s)) << camera.log().toStdString();
  }
  std::printf("registrations in 3 s against a closing server: %d; log lines: %d\n", registrations,
              static_cast<int>(camera.log().count('\n')));
  EXPECT_LE(camera.logCount("the connection to the frame server closed"), 7);
}

TEST(PluginCameraProcess, TheRawRecipesOfTheDocsGiveTheRightColours) {
  // framewell-camera --output raw piped into ffmpeg and GStreamer as docs/camera.md shows, at
  // an HD size (where readers that are told nothing assume BT.709): pure colours come back
  // within 3. GStreamer converts through a 16-bit format; its 8-bit path alone rounds green to
  // F9.
  fw::test::IsolatedEnvironment env;
  if (!QFileInfo::exists("/usr/bin/ffmpeg") || !QFileInfo::exists("/usr/bin/gst-launch-1.0"))
    GTEST_SKIP() << "needs ffmpeg and gst-launch-1.0";
  ChildProcess source(bin("framewell-test-vm-source"), {"--service", "test.cam", "--size", "1280x720"});
  ASSERT_TRUE(source.waitForOutput("vm-source: started", 20s));
  TempDir dir;
  const QString camera =
      bin("framewell-camera") + " --output raw --size 1280x720 --rate 30 --service test.cam";
  const struct {
    const char* reader;
    QString pipeline;
    int bytesPerPixel;  // 3: RGB; 8: ARGB64, little-endian
  } cases[] = {
      {"ffmpeg",
       "ffmpeg -hide_banner -loglevel error -f rawvideo -pixel_format yuyv422 -video_size 1280x720 "
       "-framerate 30 -i - -frames:v 20 -f rawvideo -pix_fmt rgb24 -y OUT",
       3},
      {"GStreamer",
       "gst-launch-1.0 -q fdsrc fd=0 ! rawvideoparse format=yuy2 width=1280 height=720 "
       "framerate=30/1 colorimetry=bt601 ! videoconvert ! video/x-raw,format=ARGB64 ! identity "
       "eos-after=20 ! filesink location=OUT",
       8},
  };
  for (const auto& c : cases) {
    const QString out = dir.filePath(QString(c.reader) + ".raw");
    ChildProcess pipeline("/bin/sh",
                          {"-c", camera + " 2>/dev/null | " + QString(c.pipeline).replace("OUT", out)});
    ASSERT_EQ(pipeline.wait(60s), std::optional<int>(0))
        << c.reader << ": " << pipeline.standardError().toStdString();
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.reader;
    const QByteArray all = file.readAll();
    const std::size_t size = std::size_t{1280} * 720 * c.bytesPerPixel;
    ASSERT_GE(std::size_t(all.size()), size) << c.reader;
    const auto* last = reinterpret_cast<const std::uint8_t*>(all.constData()) + all.size() - size;
    for (int band = 0; band < 4; ++band) {
      const std::uint8_t* p = last + (std::size_t{180} * 1280 + 1280 * (2 * band + 1) / 8) * c.bytesPerPixel;
      const int got[3] = {c.bytesPerPixel == 3 ? p[0] : p[3], c.bytesPerPixel == 3 ? p[1] : p[5],
                          c.bytesPerPixel == 3 ? p[2] : p[7]};
      const auto& want = fw::test::kBandColours[band];
      std::printf("colour raw | %s: sent %02X%02X%02X got %02X%02X%02X\n", c.reader, want[0], want[1],
                  want[2], got[0], got[1], got[2]);
      for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], want[ch], 3) << c.reader << " band " << band;
    }
  }
}

TEST(PluginCameraProcess, TheFfplayRecipeOfTheDocsShowsTheRightColours) {
  // ffplay draws YUV through SDL, which takes untagged HD pictures for BT.709 unless the filter
  // of docs/camera.md tags them: the window on this test's own X server, grabbed by ffmpeg,
  // shows the pure colours within 3.
  fw::test::IsolatedEnvironment env;
  const QString display = qEnvironmentVariable("DISPLAY");
  if (display.isEmpty()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  if (!QFileInfo::exists("/usr/bin/ffplay") || !QFileInfo::exists("/usr/bin/ffmpeg"))
    GTEST_SKIP() << "needs ffplay and ffmpeg";
  ChildProcess source(bin("framewell-test-vm-source"), {"--service", "test.cam", "--size", "1280x720"});
  ASSERT_TRUE(source.waitForOutput("vm-source: started", 20s));
  ChildProcess player(
      "/bin/sh",
      {"-c",
       bin("framewell-camera") +
           " --output raw --size 1280x720 --rate 30 --service test.cam 2>/dev/null | "
           "ffplay -loglevel error -f rawvideo -pixel_format yuyv422 -video_size 1280x720 -framerate 30 -i - "
           "-vf setparams=range=tv:colorspace=smpte170m -noborder -left 0 -top 0 -x 1280 -y 720"});
  TempDir dir;
  const QString shot = dir.filePath("shot.rgb");
  std::vector<std::array<int, 3>> got;
  const bool right = waitUntil(
      [&] {
        ChildProcess grab("/usr/bin/ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "x11grab",
                                              "-video_size", "1280x720", "-i", display + "+0,0", "-frames:v",
                                              "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-y", shot});
        const std::optional<int> grabbed = grab.wait(10s);
        QFile file(shot);
        if (grabbed != 0 || !file.open(QIODevice::ReadOnly)) return false;
        const QByteArray all = file.readAll();
        if (all.size() != 1280 * 720 * 3) return false;
        got.clear();
        bool within = true;
        for (int band = 0; band < 4; ++band) {
          const auto* p = reinterpret_cast<const std::uint8_t*>(all.constData()) +
                          (std::size_t{180} * 1280 + 1280 * (2 * band + 1) / 8) * 3;
          got.push_back({p[0], p[1], p[2]});
          for (int ch = 0; ch < 3; ++ch)
            within = within && std::abs(p[ch] - fw::test::kBandColours[band][ch]) <= 3;
        }
        return within;
      },
      20s);
  for (std::size_t band = 0; band < got.size(); ++band) {
    const auto& want = fw::test::kBandColours[band];
    std::printf("colour raw | ffplay: sent %02X%02X%02X got %02X%02X%02X\n", want[0], want[1], want[2],
                got[band][0], got[band][1], got[band][2]);
  }
  EXPECT_TRUE(right) << player.standardError().toStdString();
}

TEST(PluginCameraProcess, CommandLine) {
  fw::test::IsolatedEnvironment env;
  // No display is needed for any of these.
  const QStringList noDisplay{"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};
  const struct {
    QStringList args;
    int status;
    const char* says;  // on standard output for status 0, else on standard error
  } cases[] = {
      {{"--help"}, 0, "Usage: framewell-camera [options]"},
      {{"--help"}, 0, "(default: 1280x720)"},
      {{"--help"}, 0, "(default: auto)"},
      {{"--version"}, 0, "framewell-camera " FRAMEWELL_VERSION},
      {{"--bogus"}, 2, "framewell-camera: Unknown option 'bogus'. (see --help)"},
      {{"--size", "7x2", "--output", "raw"}, 2, "must be even"},
      {{"--rate=0", "--output", "raw"}, 2, "--rate: rate \"0\" is not 1 to 240"},
      {{"--rate", "0", "--output", "raw"}, 2, "--rate: rate \"0\" is not 1 to 240"},
      {{"--size=640x", "--output", "raw"}, 2, "--size: size \"640x\" is not WIDTHxHEIGHT"},
  };
  for (const auto& c : cases) {
    ChildProcess camera(bin("framewell-camera"), c.args, noDisplay);
    EXPECT_EQ(camera.wait(10s), c.status) << c.args.join(' ').toStdString();
    const QString text = c.status == 0 ? camera.standardOutput() : camera.standardError();
    EXPECT_TRUE(text.contains(c.says)) << c.args.join(' ').toStdString() << ": " << text.toStdString();
  }
}

}  // namespace
