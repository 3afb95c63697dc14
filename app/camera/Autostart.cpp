/*
 * Turns "start at login" into the presence of one desktop entry file, so no separate setting has
 * to be kept in step with it. setStartAtLogin() writes that file with the bytes from
 * autostartEntry(), or deletes it, and startsAtLogin() looks whether it is there.
 */
#include "app/camera/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace fw {

QString autostartEntryPath() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
      .filePath(QStringLiteral("autostart/org.framewell.Framewell.desktop"));
}

QByteArray autostartEntry(const QString& program) {
  // Exec's quoting rules: the whole path in double quotes, with ", `, $ and \ escaped by a
  // backslash, and % doubled, since Exec gives % a meaning of its own.
  QString quoted;
  // Two rounds of escaping follow: a $ in the path becomes \$ here and \\$ after the replace
  // below; a backslash becomes two, then four.
  for (const QChar c : program) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
      quoted += QLatin1Char('\\');
    if (c == QLatin1Char('%')) quoted += QLatin1Char('%');
    quoted += c;
  }
  // A desktop entry escapes a backslash once more inside a string value.
  quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  // A single arg() call fills the template, so a %1 inside the path itself is not filled in again.
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Framewell\n"
             "Comment=Turns a video source into a webcam\n"
             "Exec=\"%1\"\n"
             "Icon=org.framewell.Framewell\n"
             "Terminal=false\n"
             "X-GNOME-Autostart-enabled=true\n")
      .arg(quoted)
      .toUtf8();
}

bool startsAtLogin() { return QFileInfo(autostartEntryPath()).isFile(); }

Status setStartAtLogin(bool on, const QString& program) {
  const QString path = autostartEntryPath();
  if (!on) {
    // Turning it off when there is no entry counts as success.
    if (QFileInfo::exists(path) && !QFile::remove(path))
      return Error{QStringLiteral("cannot remove %1").arg(path).toStdString()};
    return {};
  }
  if (!QDir().mkpath(QFileInfo(path).absolutePath()))
    return Error{
        QStringLiteral("cannot make the folder %1").arg(QFileInfo(path).absolutePath()).toStdString()};
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    return Error{QStringLiteral("cannot write %1: %2").arg(path, file.errorString()).toStdString()};
  // The result of write() is not needed here: commit() fails after a failed write and leaves the
  // old entry in place.
  file.write(autostartEntry(program));
  if (!file.commit())
    return Error{QStringLiteral("cannot write %1: %2").arg(path, file.errorString()).toStdString()};
  return {};
}

}  // namespace fw
