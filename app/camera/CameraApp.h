#pragma once

// The camera as the window shows it: runs the camera from launch (CameraStarter), shows its
// state line, the Camera menu, Camera Settings and the device's set-up, and, when asked, keeps
// Framewell running with a tray icon once the window is closed. main() makes one after the
// delegate and hands it the frame server whenever that changes. Main thread.

#include "app/camera/CameraConfigFile.h"
#include "app/core/CameraStarter.h"
#include "app/core/CameraStateLine.h"
#include "app/menus/CameraMenu.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>

class QMainWindow;
class QMenu;
class QSystemTrayIcon;

namespace fw {

class CameraSettingsDialog;
class DeviceSetupDialog;
class Preferences;
class VirtCamServer;
struct MainMenu;

struct CameraAppSettings {
  QString bundlePath;   // the camera plug-in's bundle
  QString setupHelper;  // the device set-up program run through pkexec
  QString configFile;   // camera.conf
  QString program;      // this program, for the autostart entry
  std::chrono::milliseconds devicePoll{3000};
};

class CameraApp : public QObject {
  Q_OBJECT
 public:
  // `window` and `preferences` must outlive it. Adds the state line and the Camera menu (before
  // `menu`'s Window menu).
  CameraApp(QMainWindow& window, const MainMenu& menu, Preferences& preferences, CameraAppSettings settings,
            QObject* parent = nullptr);
  ~CameraApp() override;

  // After the plug-in check at launch: starts the camera unless the user turned it off.
  void launch();
  // The frame server, made or dropped; see CameraStateLine::setServer.
  void setServer(VirtCamServer* server);
  // At quit: stops the camera's child process, if it runs one.
  void shutDown();

  // Camera > Camera On: starts or stops the camera and remembers the choice.
  void setCameraOn(bool on);
  bool cameraOn() const;
  // Opens Camera Settings (modeless; one at a time). Accepting writes camera.conf and restarts
  // the camera, at once or, for a new size while a program reads the V4L2 device, once it is free.
  CameraSettingsDialog* showSettings();
  DeviceSetupDialog* showDeviceSetUp();
  void setKeepCameraOn(bool on);
  bool keepsCameraOn() const;
  void setStartAtLogin(bool on);
  // Shows, raises and activates the main window.
  void showWindow();
  // Another launch of Framewell asked for the window: says so in the log and shows it.
  void anotherLaunchAsked();

  CameraStarter& starter() { return starter_; }
  CameraStateLine& stateLine() { return stateLine_; }
  const CameraMenu& menu() const { return menu_; }
  QSystemTrayIcon* tray() const { return tray_.get(); }
  QMenu* trayMenu() const { return trayMenu_.get(); }
  // Whether a restart waits for the V4L2 device to be free.
  bool restartPending() const { return restartPending_; }

 private:
  void settingsAccepted(const CameraSettings& before, const CameraSettings& after);
  bool deviceInUse() const;
  void camerasChanged();
  void pollDevice();
  void refreshTray();
  void applyKeepCameraOn();

  QMainWindow& window_;
  Preferences& preferences_;
  CameraAppSettings settings_;
  CameraStarter starter_;
  CameraStateLine stateLine_;
  CameraMenu menu_;
  QTimer devicePoll_;
  QPointer<CameraSettingsDialog> settingsDialog_;
  QPointer<DeviceSetupDialog> setUpDialog_;
  std::unique_ptr<QMenu> trayMenu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  QAction* trayState_ = nullptr;
  QAction* trayCameraOn_ = nullptr;
  bool restartPending_ = false;
  bool launched_ = false;
};

}  // namespace fw
