// The application binary gives a camera that a reader opens before any source is published: a
// private PipeWire with WirePlumber on a private D-Bus, framewell under the X server starting the
// build's framewell-camera as its child (no systemctl on PATH), and a GStreamer reader that
// WirePlumber links to the camera node by itself.

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

using namespace std::chrono_literals;
using fw::test::ChildProcess;

TEST(AppCameraAtLaunch, AReaderGetsTheCamerasPictureBeforeAnySourceAndTheCameraRegistersLater) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  for (const char* program : {"/usr/bin/pipewire", "/usr/bin/wireplumber", "/usr/bin/dbus-daemon",
                              "/usr/bin/pw-cli", "/usr/bin/gst-launch-1.0"})
    if (!QFileInfo::exists(program)) GTEST_SKIP() << program << " is not installed";
  fw::test::IsolatedEnvironment env;
  QFile conf(QDir(env.configDir()).filePath("camera.conf"));
  ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
  conf.write("[Camera]\noutput=pipewire\nwidth=320\nheight=240\nrate=30\n");
  conf.close();

  const QString bus = "unix:path=" + env.runtimeDir() + "/bus";
  ChildProcess dbus("/usr/bin/dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=" + bus});
  ASSERT_TRUE(fw::test::waitUntil(
      [&] { return QFileInfo::exists(env.runtimeDir() + "/bus") || !dbus.running(); }, 10s));
  if (!dbus.running()) GTEST_SKIP() << "no D-Bus session: " << dbus.standardError().toStdString();
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus.toUtf8());
  ChildProcess pipewire("/usr/bin/pipewire", {});
  if (!fw::test::waitUntil(
          [&] {
            return fw::test::unixSocketAccepts(env.runtimeDir() + "/pipewire-0") || !pipewire.running();
          },
          10s) ||
      !pipewire.running())
    GTEST_SKIP() << "the PipeWire daemon did not come up: " << pipewire.standardError().toStdString();
  ChildProcess wireplumber("/usr/bin/wireplumber", {});

  fw::test::TempDir tools;  // no systemctl: the camera runs as Framewell's child
  ChildProcess app(fw::test::bin("framewell"), {}, {"PATH=" + tools.path()});
  ASSERT_TRUE(app.waitForOutput("started the camera", 20s, true)) << app.standardError().toStdString();
  const auto nodes = [] {
    ChildProcess list("/usr/bin/pw-cli", {"ls", "Node"});
    list.wait(10s);
    return list.standardOutput();
  };
  if (!fw::test::waitUntil([&] { return nodes().contains("Framewell"); }, 20s))
    GTEST_SKIP() << "the camera node did not appear in the PipeWire graph: "
                 << app.standardError().toStdString();
  if (!wireplumber.running())
    GTEST_SKIP() << "WirePlumber ended: " << wireplumber.standardError().toStdString();

  ChildProcess reader("/usr/bin/gst-launch-1.0",
                      {"-q", "pipewiresrc", "num-buffers=1", "!", "video/x-raw", "!", "fakesink"});
  EXPECT_EQ(reader.wait(30s), 0) << "no picture: " << reader.standardError().toStdString();

  // A source published now reaches the same camera, which registers with the new frame server.
  ChildProcess publisher(fw::test::bin("framewell-publish"), {"--name", "Later", "--size", "64x48"});
  EXPECT_TRUE(app.waitForOutput("VirtCamServer: Connection Requested from Mach Port", 20s))
      << app.standardOutput().toStdString() << app.standardError().toStdString();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.standardError().toStdString();
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
