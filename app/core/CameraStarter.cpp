/*
 * Keeps one camera running and tracks in road_ how it runs. start(), stop() and restart() mostly
 * launch a systemctl call and return; systemctlFinished() receives the result, sets the road and
 * falls back to startProgram() when a start or restart failed. Requests made during a call wait in
 * queue_, because its result may change what they should do. shutDown() ends all this for good,
 * and the destructor calls it too.
 */
#include "app/core/CameraStarter.h"

#include "platform/camera/CameraSystem.h"
#include "platform/foundation/Posix.h"
#include "platform/foundation/SystemLog.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace fw {

CameraStarter::CameraStarter(CameraStarterSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {
  systemctlTimer_.setSingleShot(true);
  systemctlTimer_.setInterval(settings_.systemctlTimeout);
  connect(&systemctlTimer_, &QTimer::timeout, this, [this] { systemctl_.stop(); });
  connect(&systemctl_, &ChildProgram::finished, this, &CameraStarter::systemctlFinished);
  connect(&camera_, &ChildProgram::finished, this, &CameraStarter::childEnded);
}

CameraStarter::~CameraStarter() { shutDown(); }

void CameraStarter::setRoad(Road road) {
  if (road_ == road) return;
  road_ = road;
  emit roadChanged();
}

void CameraStarter::start() {
  if (shutDown_) return;
  // Asked before road_ is looked at, because the call under way may still change it; the request
  // is judged again when its turn comes.
  if (systemctl_.running()) {
    queue_.push_back(Wanted::Start);
    return;
  }
  if (road_ == Road::Child && camera_.running()) return;
  if (road_ == Road::Unit || road_ == Road::Other) return;
  const QString systemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
  const std::vector<qint64> others = runningProgramsNamed(settings_.programName);
  if (!others.empty()) {
    // One camera is enough, and two would list "Framewell" twice. It may be the unit's.
    if (!systemctl.isEmpty()) {
      // Status 0 makes the road Unit, so that stop() and restart() act on the unit; any other
      // status makes it Other, which is left alone.
      runSystemctl(
          {QStringLiteral("--user"), QStringLiteral("is-active"), QStringLiteral("--quiet"), settings_.unit});
      return;
    }
    systemLog(
        QStringLiteral("Framewell: a camera runs already (pid %1); none is started").arg(others.front()));
    setRoad(Road::Other);
    return;
  }
  if (systemctl.isEmpty()) {
    startProgram();
    return;
  }
  // Starting a unit that runs already changes nothing, and one that is not installed fails.
  runSystemctl({QStringLiteral("--user"), QStringLiteral("start"), settings_.unit});
}

void CameraStarter::stop() {
  // A stop overrides the wishes still waiting: with Start and Restart queued, only Stop remains.
  queue_.clear();
  if (systemctl_.running()) {
    queue_.push_back(Wanted::Stop);
    return;
  }
  switch (road_) {
    case Road::Unit:
      runSystemctl({QStringLiteral("--user"), QStringLiteral("stop"), settings_.unit});
      break;
    case Road::Child:
      // If the finished signal arrives while stop() runs, childEnded() must ignore it, or it would
      // log a wanted stop as the camera ending by itself.
      stoppingChild_ = true;
      camera_.stop();
      stoppingChild_ = false;
      systemLog(QStringLiteral("Framewell: stopped the camera %1").arg(program_));
      setRoad(Road::None);
      break;
    case Road::Other:
      systemLog(
          QStringLiteral("Framewell: the camera that runs was not started by Framewell; it keeps running"));
      // Only forgets the camera; a later start() finds the process by its name again if it still
      // runs.
      setRoad(Road::None);
      break;
    case Road::None:
    case Road::Starting:
      break;
  }
}

void CameraStarter::restart() {
  if (shutDown_) return;
  if (systemctl_.running()) {
    queue_.push_back(Wanted::Restart);
    return;
  }
  switch (road_) {
    case Road::Unit:
      runSystemctl({QStringLiteral("--user"), QStringLiteral("restart"), settings_.unit});
      break;
    case Road::Child:
      stoppingChild_ = true;
      camera_.stop();
      stoppingChild_ = false;
      // Set first so that road_ is right if startProgram() fails, as that method sets a road on
      // success only.
      setRoad(Road::None);
      startProgram();
      break;
    case Road::Other:
      systemLog(
          QStringLiteral("Framewell: the camera that runs was not started by Framewell; restart it to "
                         "apply its new settings"));
      break;
    case Road::None:
    case Road::Starting:
      start();
      break;
  }
}

void CameraStarter::shutDown() {
  // Quitting: whatever systemctl still does is of no interest any more.
  shutDown_ = true;
  queue_.clear();
  systemctlTimer_.stop();
  // Comes before the stops, or the end of a cut-off systemctl start could count as a failure and
  // launch a child while quitting.
  disconnect(&systemctl_, nullptr, this, nullptr);
  disconnect(&camera_, nullptr, this, nullptr);
  systemctl_.stop();
  camera_.stop();
}

void CameraStarter::runSystemctl(const QStringList& arguments) {
  const QString systemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
  // Kept before the early exits, since systemctlFinished() reads the verb at index 1 even when
  // systemctl never ran.
  systemctlCall_ = arguments;
  if (systemctl.isEmpty()) {
    // 127 is the shell's status for a command not found; being non-zero, it sends a start or
    // restart on to startProgram().
    systemctlFinished(127);
    return;
  }
  // What systemctl says on failure ("Failed to connect to bus") becomes one line of our log.
  if (Status started = systemctl_.start(systemctl, arguments, ChildProgram::ErrorOutput::Logged); !started) {
    systemLog(QString::fromStdString("Framewell: " + started.error().message));
    systemctlFinished(127);
    return;
  }
  // During a stop the road stays Unit until systemctl is done; start, restart and is-active show
  // Starting meanwhile.
  if (arguments.value(1) != QStringLiteral("stop")) setRoad(Road::Starting);
  systemctlTimer_.start();
}

void CameraStarter::systemctlFinished(int status) {
  systemctlTimer_.stop();
  const QString what = systemctlCall_.value(1);
  const QString command = QStringLiteral("systemctl ") + systemctlCall_.join(QLatin1Char(' '));
  if (what == QStringLiteral("is-active")) {
    if (status == 0) {
      systemLog(QStringLiteral("Framewell: the camera runs already as %1").arg(settings_.unit));
      setRoad(Road::Unit);
    } else {
      systemLog(QStringLiteral("Framewell: a camera runs already; none is started"));
      setRoad(Road::Other);
    }
  } else if (what == QStringLiteral("stop")) {
    if (status == 0)
      systemLog(QStringLiteral("Framewell: stopped the camera with %1").arg(command));
    else
      systemLog(QStringLiteral("Framewell: %1 failed (status %2)").arg(command).arg(status));
    setRoad(Road::None);
  } else if (status == 0) {
    systemLog(
        QStringLiteral("Framewell: %1 the camera with %2")
            .arg(what == QStringLiteral("restart") ? QStringLiteral("restarted") : QStringLiteral("started"),
                 command));
    setRoad(Road::Unit);
  } else {
    systemLog(
        QStringLiteral("Framewell: %1 did not start the camera (status %2); starting the plug-in's program")
            .arg(command)
            .arg(status));
    // Failed restarts come here as well as failed starts, so a unit that is not installed ends in
    // a child process either way.
    setRoad(Road::None);
    startProgram();
  }
  if (queue_.empty()) return;
  // Taken off the queue before it runs, because stop() clears the queue and runSystemctl() can
  // call this method again at once when systemctl does not start.
  const Wanted next = queue_.front();
  queue_.pop_front();
  if (next == Wanted::Start) start();
  if (next == Wanted::Stop) stop();
  if (next == Wanted::Restart) restart();
}

void CameraStarter::startProgram() {
  const QSettings manifest(QDir(settings_.bundlePath).filePath(QStringLiteral("manifest.ini")),
                           QSettings::IniFormat);
  const QString name = manifest.value(QStringLiteral("Plugin/Executable")).toString();
  // The manifest names a program inside the bundle, nothing else.
  if (!posix::isPlainToken(name.toStdString(), 255)) {
    systemLog(
        QStringLiteral("Framewell: cannot start the camera: the plug-in's manifest names no program in %1")
            .arg(settings_.bundlePath));
    return;
  }
  // QDir::filePath() returns an absolute name unchanged, so the name is checked before it is
  // joined to the bundle's path.
  program_ = QDir(settings_.bundlePath).filePath(name);
  if (!QFileInfo(program_).isExecutable()) {
    systemLog(QStringLiteral("Framewell: cannot start the camera: %1 is not a program").arg(program_));
    return;
  }
  if (Status started = camera_.start(program_, {}); !started) {
    systemLog(QString::fromStdString("Framewell: cannot start the camera: " + started.error().message));
    return;
  }
  systemLog(QStringLiteral("Framewell: started the camera %1 (pid %2); it stops when Framewell quits")
                .arg(program_)
                .arg(*camera_.pid()));
  setRoad(Road::Child);
}

void CameraStarter::childEnded(int status) {
  if (stoppingChild_) return;
  systemLog(QStringLiteral("Framewell: the camera %1 ended with status %2").arg(program_).arg(status));
  // The camera is not started again here. Only Child is cleared, so a road set in the meantime is
  // kept.
  if (road_ == Road::Child) setRoad(Road::None);
}

}  // namespace fw
