// "Set Up Camera Device…" against the real kernel: inside the test virtual machine
// (tests/vm/guest-setup.sh leaves v4l2loopback unloaded), the window's set-up runs the real
// set-up program through a stand-in pkexec that runs it as the guest's root, which loads the
// module with the real modprobe. The camera Framewell started before takes the new device
// without a restart, and ffmpeg reads it. Skips, with the reason, where the module is loaded
// already or cannot be.

#include "app/camera/CameraApp.h"
#include "app/camera/DeviceSetupDialog.h"
#include "app/core/Launch.h"
#include "app/menus/MainMenu.h"
#include "platform/foundation/Preferences.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSettings>

#include <gtest/gtest.h>

#include <unistd.h>

namespace fw {
namespace {

using namespace std::chrono_literals;

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(CameraSetUpInTheGuest, LoadsTheDeviceWhichTheRunningCameraTakesAndAReaderReads) {
  if (geteuid() != 0) GTEST_SKIP() << "runs as the guest's root (tests/vm)";
  if (QFileInfo::exists("/sys/module/v4l2loopback")) GTEST_SKIP() << "v4l2loopback is loaded already";
  test::IsolatedEnvironment env;
  test::TempDir tools;
  QFile pkexec(tools.filePath("pkexec"));
  ASSERT_TRUE(pkexec.open(QIODevice::WriteOnly));
  pkexec.write("#!/bin/sh\necho \"$@\" >> " + tools.filePath("calls").toUtf8() + "\nexec \"$@\"\n");
  pkexec.close();
  pkexec.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // pkexec and nothing else: no systemctl, so the camera runs as Framewell's child.
  qputenv("PATH", tools.path().toUtf8());
  QFile conf(QDir(env.configDir()).filePath("camera.conf"));
  ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
  conf.write("[Camera]\noutput=v4l2\nlabel=Framewell\nwidth=640\nheight=480\nrate=30\n");
  conf.close();

  test::LogCapture log;  // the camera child's lines too: it writes to this process's stderr
  Preferences preferences(QDir(env.configDir()).filePath("Framewell.conf"));
  registerApplicationDefaults(preferences, "1.0");
  QMainWindow window;
  const MainMenu menu = installMainMenu(&window, {});
  CameraAppSettings settings;
  settings.bundlePath = QSettings(QStringLiteral(FRAMEWELL_BUILD_DATADIR "/Info.ini"), QSettings::IniFormat)
                            .value("Info/PluginBundlePath")
                            .toString();
  settings.setupHelper =
      QDir::cleanPath(QStringLiteral(FRAMEWELL_BIN_DIR "/../libexec/framewell/framewell-camera-setup"));
  settings.configFile = conf.fileName();
  CameraApp app(window, menu, preferences, settings);
  app.launch();
  ASSERT_TRUE(test::waitUntil([&] { return log.count("started the camera") == 1; }, 20s))
      << log.text().toStdString();
  EXPECT_TRUE(app.stateLine().deviceMissing());

  DeviceSetupDialog* dialog = app.showDeviceSetUp();
  ASSERT_TRUE(dialog->setUpButton()->isEnabled()) << dialog->diagnosis()->text().toStdString();
  dialog->persist()->setChecked(true);
  bool finished = false;
  QObject::connect(dialog, &DeviceSetupDialog::setUpFinished, dialog, [&] { finished = true; });
  dialog->setUpButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return finished; }, 120s));
  if (!QFileInfo::exists("/sys/module/v4l2loopback"))
    GTEST_SKIP() << "the module could not be loaded in the guest: "
                 << dialog->diagnosis()->text().toStdString();
  EXPECT_TRUE(dialog->succeeded()) << dialog->diagnosis()->text().toStdString();
  EXPECT_TRUE(dialog->diagnosis()->text().contains("is ready")) << dialog->diagnosis()->text().toStdString();
  EXPECT_FALSE(app.stateLine().deviceMissing());
  EXPECT_EQ(readAll(tools.filePath("calls")),
            settings.setupHelper.toUtf8() + " load --label Framewell --persist\n");
  EXPECT_TRUE(readAll("/etc/modprobe.d/framewell.conf").contains("card_label=\"Framewell\""));
  EXPECT_TRUE(readAll("/etc/modules-load.d/framewell.conf").contains("v4l2loopback"));
  EXPECT_EQ(readAll("/sys/class/video4linux/video10/name").trimmed(), "Framewell");

  // The camera started before the device existed looks for it again by itself.
  EXPECT_TRUE(test::waitUntil([&] { return log.count("V4L2: writing 640x480") >= 1; }, 30s))
      << log.text().toStdString();
  EXPECT_EQ(log.count("started the camera"), 1) << "no restart";
  const QString picture = env.runtimeDir() + "/picture.yuv";
  test::ChildProcess reader("/usr/bin/ffmpeg",
                            {"-loglevel", "error", "-f", "v4l2", "-i", "/dev/video10", "-frames:v", "1", "-f",
                             "rawvideo", "-pix_fmt", "yuyv422", "-y", picture});
  EXPECT_EQ(reader.wait(60s), 0) << reader.standardError().toStdString();
  EXPECT_EQ(QFileInfo(picture).size(), 640 * 480 * 2);
  app.shutDown();
}

}  // namespace
}  // namespace fw
