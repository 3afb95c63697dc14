#pragma once

// Starts a camera when none comes by itself: once a frame server exists (a source is chosen;
// before that no camera could register), and no camera has registered with it within the
// delay, it starts the systemd user unit of the camera, or, when that cannot be done, the
// plug-in bundle's program as a child process that stops when Framewell quits. At most once
// per run. Main thread.

#include "platform/foundation/ChildProgram.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

namespace fw {

class VirtCamServer;

struct CameraStarterSettings {
  bool enabled = true;  // the "StartCameraKey" preference
  std::chrono::milliseconds delay{2000};
  QString bundlePath;  // the camera plug-in's bundle; its manifest.ini names the program
  QString unit = QStringLiteral("framewell-camera.service");
  std::chrono::milliseconds systemctlTimeout{10000};
};

class CameraStarter : public QObject {
  Q_OBJECT
 public:
  // The frame server that exists now, or null.
  using CurrentServer = std::function<const VirtCamServer*()>;

  CameraStarter(CameraStarterSettings settings, CurrentServer currentServer, QObject* parent = nullptr);
  // Stops the camera it started, as stop() does.
  ~CameraStarter() override;

  // Call whenever the frame server has been made or dropped: the first server starts the delay.
  void serverChanged();
  // At quit: stops the camera program it started, if any (the systemd unit is left running).
  void stop();

  // The camera program started as a child, while it runs.
  const ChildProgram& camera() const { return camera_; }

 private:
  void delayOver();
  void startUnit();
  void unitFinished(int status);
  void startProgram();

  CameraStarterSettings settings_;
  CurrentServer currentServer_;
  QTimer delay_;
  QTimer systemctlTimer_;
  ChildProgram systemctl_;
  ChildProgram camera_;
  QString program_;
  bool armed_ = false;
  bool done_ = false;
};

}  // namespace fw
