#pragma once

// The Camera menu of the main window: Camera On, Settings…, Set Up Camera Device…, and the two
// choices of how Framewell lives beside the desktop session (keep the camera on when the window
// is closed; start at login). Main thread.

#include <QAction>
#include <QMenuBar>

#include <functional>

namespace fw {

struct CameraMenuActions {
  std::function<void(bool)> setCameraOn;
  std::function<bool()> isCameraOn;  // read whenever the menu opens
  std::function<void()> showSettings;
  std::function<void()> setUpDevice;
  std::function<void(bool)> setKeepCameraOn;
  std::function<bool()> keepsCameraOn;
  std::function<void(bool)> setStartAtLogin;
  std::function<bool()> startsAtLogin;
};

struct CameraMenu {
  QMenu* menu = nullptr;
  QAction* cameraOn = nullptr;
  QAction* settings = nullptr;
  QAction* setUpDevice = nullptr;
  QAction* keepCameraOn = nullptr;
  QAction* startAtLogin = nullptr;
};

// Adds the Camera menu to `menuBar` before the menu whose entry is `before` (at the end when
// null). The menu bar owns it.
CameraMenu installCameraMenu(QMenuBar* menuBar, QAction* before, const CameraMenuActions& actions);

}  // namespace fw
