/*
 * Joins the camera's process, its state line, the Camera menu, two modeless dialogs and an
 * optional tray icon. User choices go to Preferences, camera.conf or the autostart entry first,
 * and the camera is then started, stopped or restarted to match. News comes back through
 * roadChanged, camerasChanged and a poll timer, which refresh the state line and the tray. The
 * constructor wires everything but starts no camera; launch() does that once the plug-in bundle
 * can be opened. The summary held by the state line is what decides whether a device is in use,
 * missing or failed.
 */
#include "app/camera/CameraApp.h"

#include "app/camera/Autostart.h"
#include "app/camera/CameraSettingsDialog.h"
#include "app/camera/DeviceSetupDialog.h"
#include "app/core/Launch.h"
#include "app/menus/MainMenu.h"
#include "output/server/VirtCamServer.h"
#include "platform/foundation/Preferences.h"
#include "platform/foundation/SystemLog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>

namespace fw {

namespace {

QString trCamera(const char* text) { return QCoreApplication::translate("CameraApp", text); }

// The menu bar entry of the menu that holds `action`.
QAction* menuEntryHolding(QMenuBar* bar, QAction* action) {
  if (bar == nullptr || action == nullptr) return nullptr;
  // Only the direct entries of each top-level menu are searched, not those of submenus.
  for (QAction* entry : bar->actions())
    if (entry->menu() != nullptr && entry->menu()->actions().contains(action)) return entry;
  return nullptr;
}

// Anything but exactly "pipewire" counts, so "auto" and "v4l2,pipewire" also make a missing device
// worth reporting.
bool needsDevice(const QString& output) { return output != QStringLiteral("pipewire"); }

}  // namespace

CameraApp::CameraApp(QMainWindow& window, const MainMenu& menu, Preferences& preferences,
                     CameraAppSettings settings, QObject* parent)
    : QObject(parent),
      window_(window),
      preferences_(preferences),
      settings_(std::move(settings)),
      starter_(CameraStarterSettings{settings_.bundlePath}),
      stateLine_(window) {
  CameraMenuActions actions;
  actions.setCameraOn = [this](bool on) { setCameraOn(on); };
  actions.isCameraOn = [this] { return cameraOn(); };
  actions.showSettings = [this] { showSettings(); };
  actions.setUpDevice = [this] { showDeviceSetUp(); };
  actions.setKeepCameraOn = [this](bool on) { setKeepCameraOn(on); };
  actions.keepsCameraOn = [this] { return keepsCameraOn(); };
  actions.setStartAtLogin = [this](bool on) { setStartAtLogin(on); };
  actions.startsAtLogin = [] { return startsAtLogin(); };
  menu_ = installCameraMenu(menu.menuBar, menuEntryHolding(menu.menuBar, menu.zoom), actions);

  // The tray's text is taken from the state line, so the line is updated first.
  connect(&starter_, &CameraStarter::roadChanged, this, [this] {
    stateLine_.setCameraOn(starter_.running());
    refreshTray();
  });
  connect(&stateLine_, &CameraStateLine::settingsRequested, this, [this] { showSettings(); });
  connect(&stateLine_, &CameraStateLine::setUpRequested, this, [this] { showDeviceSetUp(); });
  connect(&stateLine_, &CameraStateLine::camerasChanged, this, &CameraApp::camerasChanged);
  devicePoll_.setInterval(settings_.devicePoll);
  connect(&devicePoll_, &QTimer::timeout, this, &CameraApp::pollDevice);
  // Looks once now, so that the state line knows about the device before launch() starts the
  // timer.
  pollDevice();
  applyKeepCameraOn();
}

CameraApp::~CameraApp() { shutDown(); }

void CameraApp::launch() {
  if (launched_) return;
  // The prompts for a missing plug-in run instead, and end by quitting.
  if (!pluginBundleCanBeOpened(settings_.bundlePath)) return;
  // Set before the preference is read: with the camera turned off the device is still polled, and
  // camerasChanged() may poll too.
  launched_ = true;
  devicePoll_.start();
  if (!cameraOn()) {
    systemLog(QStringLiteral("Framewell: StartCameraKey is off, so no camera is started"));
    return;
  }
  starter_.start();
  stateLine_.setCameraOn(starter_.running());
}

void CameraApp::setServer(VirtCamServer* server) { stateLine_.setServer(server); }

void CameraApp::shutDown() {
  devicePoll_.stop();
  starter_.shutDown();
}

void CameraApp::setCameraOn(bool on) {
  // Stored first, because refreshTray() below reads the choice back through cameraOn().
  preferences_.setValue(kStartCameraKey, on);
  if (on)
    starter_.start();
  else
    starter_.stop();
  // The line gets what the starter reports rather than `on`, since asking for a start does not
  // prove that the camera runs.
  stateLine_.setCameraOn(starter_.running());
  refreshTray();
}

bool CameraApp::cameraOn() const { return preferences_.boolValue(kStartCameraKey); }

CameraSettingsDialog* CameraApp::showSettings() {
  // The QPointer becomes null when the closed dialog is deleted, so an open dialog is raised again
  // and a closed one is built anew from the file.
  if (!settingsDialog_) {
    const CameraSettings before = readCameraSettings(settings_.configFile);
    settingsDialog_ = new CameraSettingsDialog(before, &window_);
    settingsDialog_->setAttribute(Qt::WA_DeleteOnClose);
    // `before` is copied into the lambda as the baseline to compare with. The dialog is still
    // there when accepted arrives, because deletion on close waits for the event loop.
    connect(settingsDialog_, &QDialog::accepted, this,
            [this, before] { settingsAccepted(before, settingsDialog_->settings()); });
  }
  // Told at each opening; while the dialog stays open, camerasChanged() keeps it up to date.
  settingsDialog_->setDeviceInUse(deviceInUse());
  settingsDialog_->show();
  settingsDialog_->raise();
  settingsDialog_->activateWindow();
  return settingsDialog_;
}

void CameraApp::settingsAccepted(const CameraSettings& before, const CameraSettings& after) {
  // After a failed write the camera is left as it runs, since a restart would only read the old
  // file again.
  if (Status written = writeCameraSettings(settings_.configFile, after); !written) {
    systemLog(QString::fromStdString("Framewell: " + written.error().message));
    QMessageBox::warning(&window_, trCamera("Camera Settings"),
                         trCamera("The camera's settings could not be saved: %1")
                             .arg(QString::fromStdString(written.error().message)));
    return;
  }
  systemLog(QStringLiteral("Framewell: wrote the camera's settings to %1").arg(settings_.configFile));
  // A new label or output can change whether a device is missing, even when no restart follows.
  pollDevice();
  if (after == before || !starter_.running()) return;
  // Going from 1280 x 720 to 1920 x 1080 while a program reads the device has to wait; changing
  // only the rate from 30 to 60 restarts at once.
  const bool newSize = after.width != before.width || after.height != before.height;
  if (newSize && deviceInUse()) {
    // The device keeps its size while it is read; a restart now would change nothing.
    restartPending_ = true;
    systemLog(
        QStringLiteral("Framewell: a program reads the camera device; the camera restarts with its new size "
                       "once it is free"));
    return;
  }
  restartPending_ = false;
  starter_.restart();
}

bool CameraApp::deviceInUse() const {
  const std::optional<CameraSummary>& cameras = stateLine_.cameras();
  // Without a summary nothing is known to read the device, so a restart is not held back.
  if (!cameras) return false;
  for (const std::optional<CameraStatus>& camera : cameras->each) {
    if (!camera) continue;
    // A camera that lists no outputs is judged by its overall state; otherwise only its V4L2
    // outputs count, so a reader of the PipeWire output does not delay a restart.
    if (camera->outputs.empty() && camera->state == CameraState::InUse) return true;
    for (const CameraOutputStatus& output : camera->outputs)
      if (output.kind == CameraOutputKind::V4L2 && output.state == CameraState::InUse) return true;
  }
  return false;
}

void CameraApp::camerasChanged() {
  if (launched_) pollDevice();
  if (settingsDialog_) settingsDialog_->setDeviceInUse(deviceInUse());
  if (restartPending_ && !deviceInUse()) {
    // Cleared before the restart, so that a further camerasChanged() does not restart the camera a
    // second time.
    restartPending_ = false;
    systemLog(
        QStringLiteral("Framewell: the camera device is free; restarting the camera with its new size"));
    starter_.restart();
  }
  refreshTray();
}

DeviceSetupDialog* CameraApp::showDeviceSetUp() {
  if (!setUpDialog_) {
    const QString label = readCameraSettings(settings_.configFile).label;
    // The dialog calls this whenever it wants the state, so the summary is read afresh each time,
    // while the label stays the one read at opening. If several V4L2 outputs have failed, the
    // message of the last one is passed on; with none failed the text stays empty.
    auto state = [this, label] {
      QString failure;
      if (const std::optional<CameraSummary>& cameras = stateLine_.cameras())
        for (const std::optional<CameraStatus>& camera : cameras->each)
          if (camera)
            for (const CameraOutputStatus& output : camera->outputs)
              if (output.kind == CameraOutputKind::V4L2 && output.state == CameraState::Failed)
                failure = QString::fromStdString(output.message);
      return currentDeviceState(label, failure);
    };
    setUpDialog_ = new DeviceSetupDialog(label, settings_.setupHelper, state, &window_);
    setUpDialog_->setAttribute(Qt::WA_DeleteOnClose);
    // The camera looks for its device every few seconds by itself; the line follows at once.
    connect(setUpDialog_, &DeviceSetupDialog::setUpFinished, this, &CameraApp::pollDevice);
  }
  setUpDialog_->show();
  setUpDialog_->raise();
  setUpDialog_->activateWindow();
  return setUpDialog_;
}

void CameraApp::pollDevice() {
  const CameraSettings camera = readCameraSettings(settings_.configFile);
  // This first answer comes from the file and the device list: missing means that the output needs
  // a device and no video device carries the label. A V4L2 output below that has not failed
  // overrules it.
  bool missing = needsDevice(camera.output) && !labelledDevice(videoDevices(), camera.label);
  // A camera that writes its V4L2 device knows better than a look at the devices a moment ago.
  if (const std::optional<CameraSummary>& cameras = stateLine_.cameras())
    for (const std::optional<CameraStatus>& status : cameras->each)
      if (status)
        for (const CameraOutputStatus& output : status->outputs)
          if (output.kind == CameraOutputKind::V4L2 && output.state != CameraState::Failed) missing = false;
  stateLine_.setDeviceMissing(missing);
}

void CameraApp::setKeepCameraOn(bool on) {
  preferences_.setValue(kKeepCameraOnKey, on);
  applyKeepCameraOn();
}

bool CameraApp::keepsCameraOn() const { return preferences_.boolValue(kKeepCameraOnKey); }

void CameraApp::setStartAtLogin(bool on) {
  // The fw:: is needed: inside the class the plain name finds this one-argument member, which
  // hides the free function.
  if (Status set = fw::setStartAtLogin(on, settings_.program); !set) {
    systemLog(QString::fromStdString("Framewell: " + set.error().message));
    QMessageBox::warning(&window_, trCamera("Start at Login"), QString::fromStdString(set.error().message));
  }
}

void CameraApp::applyKeepCameraOn() {
  const bool keep = keepsCameraOn();
  // Off: closing the last window quits, as always.
  QApplication::setQuitOnLastWindowClosed(!keep);
  if (!keep) {
    // The icon and its menu are kept, so turning the choice on again only shows them.
    if (tray_) tray_->hide();
    return;
  }
  if (!tray_) {
    trayMenu_ = std::make_unique<QMenu>();
    trayState_ = trayMenu_->addAction(QString());
    trayState_->setObjectName(QStringLiteral("trayStateAction"));
    // Disabled because it is a line of text to read, not a command.
    trayState_->setEnabled(false);
    trayMenu_->addSeparator();
    QAction* show = trayMenu_->addAction(trCamera("Show Window"));
    show->setObjectName(QStringLiteral("trayShowAction"));
    connect(show, &QAction::triggered, this, &CameraApp::showWindow);
    trayCameraOn_ = trayMenu_->addAction(trCamera("Camera On"));
    trayCameraOn_->setObjectName(QStringLiteral("trayCameraOnAction"));
    trayCameraOn_->setCheckable(true);
    // triggered fires for the user's click but not for setChecked(), so refreshTray() can set the
    // mark without switching the camera.
    connect(trayCameraOn_, &QAction::triggered, this, [this](bool on) { setCameraOn(on); });
    trayMenu_->addSeparator();
    QAction* quit = trayMenu_->addAction(trCamera("Quit"));
    quit->setObjectName(QStringLiteral("trayQuitAction"));
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
    tray_ = std::make_unique<QSystemTrayIcon>(QApplication::windowIcon());
    // The icon does not own its menu. trayMenu_ is declared before tray_, so the icon is destroyed
    // first and does not outlive the menu it points to.
    tray_->setContextMenu(trayMenu_.get());
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
      if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) showWindow();
    });
  }
  if (!QSystemTrayIcon::isSystemTrayAvailable())
    systemLog(
        QStringLiteral("Framewell: the desktop shows no tray icons; after the window is closed, start "
                       "Framewell again to show it"));
  // Fills in the text, tooltip and check mark before the icon appears.
  refreshTray();
  tray_->show();
}

void CameraApp::refreshTray() {
  // tray_ is made after both actions, so once it is set trayState_ and trayCameraOn_ are valid
  // too.
  if (!tray_) return;
  const QString state = stateLine_.text();
  trayState_->setText(state);
  tray_->setToolTip(QStringLiteral("Framewell\n") + state);
  // The mark shows the stored choice, while the text above tells how the camera is really doing.
  trayCameraOn_->setChecked(cameraOn());
}

void CameraApp::showWindow() {
  window_.show();
  // Takes away only the minimized flag, so a maximized window comes back maximized.
  window_.setWindowState((window_.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window_.raise();
  window_.activateWindow();
}

}  // namespace fw

namespace fw {

void CameraApp::anotherLaunchAsked() {
  systemLog(QStringLiteral("Framewell: another launch asked for the window"));
  showWindow();
}

}  // namespace fw
