#include "app/core/CameraStarter.h"

#include "output/server/VirtCamServer.h"
#include "platform/foundation/Posix.h"
#include "platform/foundation/SystemLog.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace fw {

namespace {

QString seconds(std::chrono::milliseconds ms) { return QString::number(double(ms.count()) / 1000.0); }

}  // namespace

CameraStarter::CameraStarter(CameraStarterSettings settings, CurrentServer currentServer, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), currentServer_(std::move(currentServer)) {
  delay_.setSingleShot(true);
  delay_.setInterval(settings_.delay);
  connect(&delay_, &QTimer::timeout, this, &CameraStarter::delayOver);
  systemctlTimer_.setSingleShot(true);
  systemctlTimer_.setInterval(settings_.systemctlTimeout);
  connect(&systemctlTimer_, &QTimer::timeout, this, [this] { systemctl_.stop(); });
  connect(&systemctl_, &ChildProgram::finished, this, &CameraStarter::unitFinished);
  connect(&camera_, &ChildProgram::finished, this, [this](int status) {
    systemLog(QStringLiteral("Framewell: the camera %1 ended with status %2").arg(program_).arg(status));
  });
}

CameraStarter::~CameraStarter() { stop(); }

void CameraStarter::serverChanged() {
  if (armed_ || done_ || !currentServer_()) return;
  armed_ = true;
  delay_.start();
}

void CameraStarter::stop() {
  // Quitting: whatever systemctl still does is of no interest any more.
  done_ = true;
  delay_.stop();
  systemctlTimer_.stop();
  disconnect(&systemctl_, nullptr, this, nullptr);
  disconnect(&camera_, nullptr, this, nullptr);
  systemctl_.stop();
  camera_.stop();
}

void CameraStarter::delayOver() {
  const VirtCamServer* server = currentServer_();
  if (!server) {
    // The source went away before the delay was over; the next server starts it again.
    armed_ = false;
    return;
  }
  done_ = true;
  if (server->cameraSummary().cameras != 0) return;
  const QString intro =
      QStringLiteral("Framewell: no camera registered within %1 s").arg(seconds(settings_.delay));
  if (!settings_.enabled) {
    systemLog(intro + QStringLiteral("; StartCameraKey is off, so none is started"));
    return;
  }
  systemLog(intro + QStringLiteral("; starting one"));
  startUnit();
}

void CameraStarter::startUnit() {
  const QString systemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
  if (systemctl.isEmpty()) {
    startProgram();
    return;
  }
  // Starting a unit that runs already changes nothing, and one that is not installed fails.
  if (Status started =
          systemctl_.start(systemctl, {"--user", "start", settings_.unit}, ChildProgram::ErrorOutput::Logged);
      !started) {
    systemLog(QString::fromStdString("Framewell: " + started.error().message));
    startProgram();
    return;
  }
  systemctlTimer_.start();
}

void CameraStarter::unitFinished(int status) {
  systemctlTimer_.stop();
  const QString command = QStringLiteral("systemctl --user start ") + settings_.unit;
  if (status == 0) {
    systemLog(QStringLiteral("Framewell: started the camera with %1").arg(command));
    return;
  }
  systemLog(
      QStringLiteral("Framewell: %1 did not start the camera (status %2); starting the plug-in's program")
          .arg(command)
          .arg(status));
  startProgram();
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
}

}  // namespace fw
