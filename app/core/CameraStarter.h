#pragma once

// Runs the camera while the user wants it on: through the systemd user unit of the camera, or,
// when that cannot be done, as a child process running the plug-in bundle's program, which stops
// when Framewell quits. The camera needs no source to start: it shows its own no-source picture
// and registers with each frame server by itself. A camera program of this user that runs
// already (started by hand, say) is left alone and none is started beside it. Main thread.

#include "platform/foundation/ChildProgram.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <deque>

namespace fw {

struct CameraStarterSettings {
  QString bundlePath;  // the camera plug-in's bundle; its manifest.ini names the program
  QString unit = QStringLiteral("framewell-camera.service");
  QString programName = QStringLiteral("framewell-camera");  // how a running camera is recognised
  std::chrono::milliseconds systemctlTimeout{10000};
};

class CameraStarter : public QObject {
  Q_OBJECT
 public:
  // How the camera runs now.
  enum class Road {
    None,      // not running, as far as Framewell knows
    Starting,  // systemctl is at work
    Unit,      // the user unit runs it
    Child,     // Framewell's own child process
    Other,     // a camera program Framewell did not start
  };

  explicit CameraStarter(CameraStarterSettings settings, QObject* parent = nullptr);
  // Stops the child it started, as shutDown() does.
  ~CameraStarter() override;

  // Makes sure the camera runs: nothing when it does; the unit, else the child.
  void start();
  // Stops the camera it runs (the unit or the child); one it did not start keeps running.
  void stop();
  // Starts the camera anew so that it reads its configuration again: systemctl --user restart
  // for the unit, a new child for the child; start() when none runs.
  void restart();
  // At quit: stops the child, if any; the unit is left running, as the user's session owns it.
  void shutDown();

  Road road() const { return road_; }
  // Whether a camera runs or is being started.
  bool running() const { return road_ != Road::None; }
  // The camera program started as a child, while it runs.
  const ChildProgram& camera() const { return camera_; }

 signals:
  void roadChanged();

 private:
  enum class Wanted { Start, Stop, Restart };
  void setRoad(Road road);
  void runSystemctl(const QStringList& arguments);
  void systemctlFinished(int status);
  void startProgram();
  void childEnded(int status);

  CameraStarterSettings settings_;
  QTimer systemctlTimer_;
  ChildProgram systemctl_;
  QStringList systemctlCall_;
  std::deque<Wanted> queue_;  // what to do once systemctl is done
  ChildProgram camera_;
  QString program_;
  Road road_ = Road::None;
  bool shutDown_ = false;
  bool stoppingChild_ = false;
};

}  // namespace fw
