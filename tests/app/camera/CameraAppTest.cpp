// The camera in a real window: the Camera menu, Camera Settings, the device's set-up and the
// state line, with stand-ins for systemctl and pkexec on PATH that write down how they were
// called (this machine has no systemd user manager and no person to type a password), a real
// frame server with cameras on real sockets, and the real set-up program in its build for tests.
// With FRAMEWELL_SHOTS_DIR set, the menu, the dialogs and the state line are saved there as PNGs.

#include "app/camera/CameraApp.h"
#include "app/camera/CameraSettingsDialog.h"
#include "app/camera/DeviceSetupDialog.h"
#include "app/core/Launch.h"
#include "app/menus/MainMenu.h"
#include "output/protocol/CameraState.h"
#include "output/protocol/FrameProtocol.h"
#include "output/server/VirtCamServer.h"
#include "platform/foundation/Preferences.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace fw {
namespace {

using namespace std::chrono_literals;

// A file that does not exist yet reads as empty, so a log can be polled before its tool has run
// for the first time.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ASSERT leaves only this function, not the calling test, and needs it to return void.
void writeAll(const QString& path, const QByteArray& bytes, bool executable = false) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
  file.close();
  if (executable) file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void shoot(QWidget* widget, const QString& name) {
  const QString dir = qEnvironmentVariable("FRAMEWELL_SHOTS_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  widget->grab().save(QDir(dir).filePath(name + ".png"));
}

// Plays the camera's side of the protocol over a bare socket, so a test can report any state
// without a camera running.
bool sendState(const UniqueFd& fd, const CameraStatus& status) {
  const auto parts = encodeCameraStatus(status);
  return test::sendRaw(fd.get(), kVirtCam_State, 0, {parts.begin(), parts.end()});
}

class CameraAppInWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    // Each call appends its arguments as one line to systemctl.calls, and exit 0 makes the call
    // look successful to the application.
    writeAll(tools_.filePath("systemctl"),
             "#!/bin/sh\necho \"$@\" >> " + calls("systemctl").toUtf8() + "\nexit 0\n", true);
    // pkexec runs the program it is given, as the user here, after writing down the call.
    writeAll(tools_.filePath("pkexec"),
             "#!/bin/sh\necho \"$@\" >> " + calls("pkexec").toUtf8() + "\nexec \"$@\"\n", true);
    savedPath_ = qgetenv("PATH");
    // The temporary directory comes first, so its scripts are found before the real tools; the
    // system directories stay for whatever else is run.
    qputenv("PATH", (tools_.path() + ":/usr/bin:/bin").toUtf8());
    // Point the set-up program at a temporary tree, and at the modprobe script that each case
    // writes there, instead of the machine's own.
    qputenv("FRAMEWELL_SETUP_ROOT", setupRoot_.path().toUtf8());
    qputenv("FRAMEWELL_SETUP_MODPROBE", setupRoot_.filePath("modprobe").toUtf8());
    QDir().mkpath(setupRoot_.filePath("etc/modules-load.d"));
    QDir().mkpath(setupRoot_.filePath("etc/modprobe.d"));
    writeAll(bundle_.filePath("manifest.ini"), "[Plugin]\nExecutable=framewell-camera\n");
    registerApplicationDefaults(preferences_, "1.0");
    menu_ = installMainMenu(&window_, {});
    window_.resize(900, 500);
    window_.show();
  }
  void TearDown() override {
    qputenv("PATH", savedPath_);
    qunsetenv("FRAMEWELL_SETUP_ROOT");
    qunsetenv("FRAMEWELL_SETUP_MODPROBE");
  }
  QString calls(const QString& tool) const { return tools_.filePath(tool + ".calls"); }
  // Not part of SetUp(), because some tests must write camera.conf or change a preference before
  // the application object exists.
  std::unique_ptr<CameraApp> makeApp() {
    CameraAppSettings settings;
    settings.bundlePath = bundle_.path();
    settings.setupHelper = test::bin("framewell-camera-setup-test");
    settings.configFile = QDir(env_.configDir()).filePath("camera.conf");
    settings.program = "/usr/bin/framewell";
    return std::make_unique<CameraApp>(window_, menu_, preferences_, settings);
  }
  // Compares the whole log, so the expected text lists the calls since the test began, in order.
  // An extra or repeated call before the match makes this time out; one that comes after it shows
  // only at the next check.
  bool called(const QString& tool, const QByteArray& expected) {
    return test::waitUntil([&] { return readAll(calls(tool)) == expected; }, 10s);
  }

  // The order matters: members are built from the top, and preferences_ takes its path from env_.
  test::IsolatedEnvironment env_;
  test::TempDir tools_;
  test::TempDir setupRoot_;
  test::TempDir bundle_;
  QByteArray savedPath_;
  Preferences preferences_{QDir(env_.configDir()).filePath("Framewell.conf")};
  QMainWindow window_;
  MainMenu menu_;
};

TEST_F(CameraAppInWindow, StartsTheCameraAtLaunchAndTheMenuTurnsItOffAndOn) {
  auto app = makeApp();
  app->launch();
  ASSERT_TRUE(called("systemctl", "--user start framewell-camera.service\n"))
      << readAll(calls("systemctl")).data();
  EXPECT_TRUE(
      test::waitUntil([&] { return app->stateLine().text() == "Camera: on, waiting for a source"; }, 5s))
      << app->stateLine().text().toStdString();
  shoot(&window_, "state-line-waiting-for-a-source");

  QAction* on = app->menu().cameraOn;
  // Sent by hand so that whatever the menu refreshes on opening is done before the check mark is
  // read, without showing it.
  emit app->menu().menu->aboutToShow();
  EXPECT_TRUE(on->isChecked());
  // The Camera menu sits between View and Window.
  const QList<QAction*> entries = menu_.menuBar->actions();
  ASSERT_GE(entries.size(), 5);
  EXPECT_EQ(entries[2]->menu(), app->menu().menu);
  // popup() returns at once, where exec() would block the test until the menu closed.
  app->menu().menu->popup(window_.mapToGlobal(QPoint(40, 40)));
  ASSERT_TRUE(test::waitUntil([&] { return app->menu().menu->isVisible(); }, 5s));
  shoot(app->menu().menu, "camera-menu");
  app->menu().menu->hide();

  // Switching off must both stop the service and store the choice, which the next launch goes by.
  on->trigger();
  EXPECT_TRUE(
      called("systemctl", "--user start framewell-camera.service\n--user stop framewell-camera.service\n"));
  EXPECT_FALSE(preferences_.boolValue(kStartCameraKey));
  EXPECT_TRUE(test::waitUntil([&] { return app->stateLine().text() == "Camera: off"; }, 5s));
  shoot(&window_, "state-line-off");
  // The log now holds three lines, start, stop and start, and the stored preference follows the
  // menu back to on.
  on->trigger();
  EXPECT_TRUE(called("systemctl",
                     "--user start framewell-camera.service\n--user stop framewell-camera.service\n"
                     "--user start framewell-camera.service\n"));
  EXPECT_TRUE(preferences_.boolValue(kStartCameraKey));
}

TEST_F(CameraAppInWindow, StartsNothingWhileTheUserKeepsItOff) {
  preferences_.setValue(kStartCameraKey, false);
  auto app = makeApp();
  app->launch();
  // Gives work queued by launch() a chance to run, so that a wrongly queued start would show up
  // below.
  QCoreApplication::processEvents();
  EXPECT_EQ(app->stateLine().text(), "Camera: off");
  EXPECT_FALSE(QFile::exists(calls("systemctl")));
  app->shutDown();
}

TEST_F(CameraAppInWindow, SettingsWriteTheCamerasFileAndRestartItOnceTheDeviceIsFree) {
  const QString conf = QDir(env_.configDir()).filePath("camera.conf");
  // Holds a comment and leaves out output, label and rate, so the comparison further down shows
  // what is kept, what is replaced and what is added.
  writeAll(conf, "# mine\n[Camera]\ndevice=/dev/video10\nwidth=1280\nheight=720\n");
  auto app = makeApp();
  app->launch();
  ASSERT_TRUE(called("systemctl", "--user start framewell-camera.service\n"));

  CameraSettingsDialog* dialog = app->showSettings();
  // 1280 x 720 matches a listed size, so the free width field stays disabled until the custom
  // entry is chosen.
  EXPECT_EQ(dialog->sizeBox()->currentText(), "1280 x 720");
  EXPECT_FALSE(dialog->widthBox()->isEnabled());
  dialog->outputBox()->setCurrentIndex(dialog->outputBox()->findData("v4l2,pipewire"));
  dialog->rateBox()->setCurrentIndex(dialog->rateBox()->findData(60));
  // The custom entry is the one that carries an invalid QSize as its data.
  dialog->sizeBox()->setCurrentIndex(dialog->sizeBox()->findData(QSize()));
  EXPECT_TRUE(dialog->widthBox()->isEnabled());
  // With 1001 accept() must leave the dialog open and explain itself in the note; with 1000 the
  // same call goes through.
  dialog->widthBox()->setValue(1001);
  dialog->heightBox()->setValue(600);
  shoot(dialog, "camera-settings-odd-width");
  dialog->accept();
  EXPECT_TRUE(dialog->isVisible()) << "an odd width is refused";
  EXPECT_TRUE(dialog->note()->text().contains("even")) << dialog->note()->text().toStdString();
  dialog->widthBox()->setValue(1000);
  dialog->accept();
  // No server is attached yet, so nothing reports the device as read and the restart comes at
  // once.
  EXPECT_TRUE(called("systemctl",
                     "--user start framewell-camera.service\n--user restart framewell-camera.service\n"));
  // Width and height change in their old places, the comment and the device line stay, and the
  // missing keys are added at the end, the label among them although the test never touched it.
  EXPECT_EQ(
      readAll(conf),
      "# mine\n[Camera]\ndevice=/dev/video10\nwidth=1000\nheight=600\noutput=v4l2,pipewire\nlabel=Framewell\n"
      "rate=60\n");

  // A program reads the V4L2 device: the new size waits until it is free.
  auto server = std::make_unique<VirtCamServer>(QStringLiteral("org.test.camera-app"));
  server->startVirtCamServer();
  app->setServer(server.get());
  UniqueFd camera = test::rawClient("org.test.camera-app");
  ASSERT_TRUE(camera);
  // Shared by both messages below, so that only the V4L2 output differs between them.
  const CameraOutputStatus pipewire{CameraOutputKind::PipeWire, CameraState::Ready, 0, "Framewell", ""};
  // Reports two readers on the V4L2 output, which is where the 2 in the expected state line comes
  // from.
  ASSERT_TRUE(
      sendState(camera, {CameraState::InUse,
                         2,
                         "",
                         {{CameraOutputKind::V4L2, CameraState::InUse, 2, "/dev/video10", ""}, pipewire}}));
  ASSERT_TRUE(test::waitUntil(
      [&] { return app->stateLine().text() == "V4L2 /dev/video10: in use by 2 \u00B7 PipeWire: ready"; }, 5s))
      << app->stateLine().text().toStdString();
  shoot(&window_, "state-line-in-use");
  dialog = app->showSettings();
  dialog->sizeBox()->setCurrentIndex(dialog->sizeBox()->findData(QSize(1920, 1080)));
  EXPECT_TRUE(dialog->note()->text().contains("applies once no program reads it"))
      << dialog->note()->text().toStdString();
  shoot(dialog, "camera-settings-device-in-use");
  dialog->accept();
  // The file is written at once even though the device is in use; only the restart waits.
  EXPECT_TRUE(readAll(conf).contains("width=1920\nheight=1080\n"));
  EXPECT_TRUE(app->restartPending());
  QCoreApplication::processEvents();
  // The one restart counted here is from the first change of settings. The start line does not add
  // to it, as it does not contain "restart".
  EXPECT_EQ(readAll(calls("systemctl")).count("restart"), 1) << "no restart while the device is read";
  // The V4L2 output goes from two readers to none, which must release the waiting restart and
  // bring the count to 2.
  ASSERT_TRUE(
      sendState(camera, {CameraState::Ready,
                         0,
                         "",
                         {{CameraOutputKind::V4L2, CameraState::Ready, 0, "/dev/video10", ""}, pipewire}}));
  EXPECT_TRUE(test::waitUntil([&] { return readAll(calls("systemctl")).count("restart") == 2; }, 5s));
  EXPECT_FALSE(app->restartPending());
  camera.reset();
  // The application holds a plain pointer to the server, and the server, declared later, is
  // destroyed first, so it must be detached here.
  app->setServer(nullptr);
  server->stopVirtCamServer();
}

TEST_F(CameraAppInWindow, SetUpLoadsTheModuleThroughPkexecAndSaysWhatWentWrong) {
  auto app = makeApp();
  app->launch();
  // The rest needs a machine without such a device, since set-up is offered only when it is
  // missing.
  if (!app->stateLine().deviceMissing())
    GTEST_SKIP() << "this machine has a camera device labelled Framewell";
  auto* setUpLink = window_.statusBar()->findChild<QWidget*>("cameraSetUp");
  ASSERT_TRUE(setUpLink);
  EXPECT_TRUE(test::waitUntil([&] { return setUpLink->isVisible(); }, 5s));
  shoot(&window_, "state-line-set-up-offered");

  DeviceSetupDialog* dialog = app->showDeviceSetUp();
  EXPECT_FALSE(dialog->diagnosis()->text().isEmpty());
  EXPECT_TRUE(dialog->setUpButton()->isEnabled());
  shoot(dialog, "device-set-up-before");

  // The status and words are what the modprobe script exits with and prints on standard error,
  // persist is the state of the check box, and sentence is what the diagnosis must then contain.
  const struct {
    int status;
    QByteArray words;
    bool persist;
    QString sentence;
  } cases[] = {
      {1, "modprobe: ERROR: could not insert 'v4l2loopback': Key was rejected by service", true,
       deviceProblemText(DeviceProblem::SecureBoot)},
      {1, "modprobe: FATAL: Module v4l2loopback not found in directory /lib/modules/6.1.0-18-amd64", false,
       deviceProblemText(DeviceProblem::NotInstalled)},
      // It loads, but the stand-in makes no device: said so, never taken for success.
      {0, "", false, "no device labelled \"Framewell\" appeared"},
  };
  // Grows by one line for each case, because the pkexec log is never emptied between them.
  QByteArray expectedCalls;
  for (const auto& c : cases) {
    writeAll(setupRoot_.filePath("modprobe"),
             "#!/bin/sh\necho '" + c.words + "' >&2\nexit " + QByteArray::number(c.status) + "\n", true);
    dialog->persist()->setChecked(c.persist);
    bool finished = false;
    QObject::connect(dialog, &DeviceSetupDialog::setUpFinished, dialog, [&] { finished = true; });
    dialog->setUpButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return finished; }, 20s));
    EXPECT_TRUE(dialog->diagnosis()->text().contains(c.sentence))
        << dialog->diagnosis()->text().toStdString();
    EXPECT_FALSE(dialog->succeeded());
    // The first case gives "load --label Framewell --persist" after the program's path; the other
    // two end at the label.
    expectedCalls += test::bin("framewell-camera-setup-test").toUtf8() + " load --label Framewell" +
                     (c.persist ? " --persist" : "") + "\n";
    if (c.status == 1 && c.persist) shoot(dialog, "device-set-up-secure-boot");
  }
  // An exact match shows that each click asked for rights once, and that a failure was not
  // followed by another try.
  EXPECT_EQ(readAll(calls("pkexec")), expectedCalls);

  // A label the camera takes but the module option cannot carry: said so, nothing run.
  dialog->close();
  // processEvents() does not carry out deferred deletions, so they are forced here; the next
  // dialog must be a new one that reads the label written below.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  writeAll(QDir(env_.configDir()).filePath("camera.conf"), "[Camera]\nlabel=Cam\u00e9ra\n");
  dialog = app->showDeviceSetUp();
  EXPECT_FALSE(dialog->setUpButton()->isEnabled());
  EXPECT_TRUE(dialog->diagnosis()->text().contains("cannot be given to the v4l2loopback module"))
      << dialog->diagnosis()->text().toStdString();
  // Covers the first case as well: persist was ticked there, but the load failed, so no file may
  // have been left behind.
  EXPECT_FALSE(QFile::exists(setupRoot_.filePath("etc/modprobe.d/framewell.conf")));
}

}  // namespace
}  // namespace fw
