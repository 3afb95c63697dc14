/*
 * Looks up the application's icon, in the desktop theme before the installed files, and makes it
 * the default window icon.
 */
#include "app/desktop/ApplicationIcon.h"

#include "platform/foundation/Info.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

namespace fw {

QIcon applicationIcon() {
  if (QIcon::hasThemeIcon(kApplicationId)) return QIcon::fromTheme(kApplicationId);
  const QString resources = Info::main().resourceDir();
  // An empty QDir path means the current directory, so going on would search beside wherever the
  // program was started.
  if (resources.isEmpty()) return {};
  const QDir hicolor(QDir(resources).absoluteFilePath(QStringLiteral("../icons/hicolor")));
  QIcon icon;
  // The drawing where an SVG reader is installed, the 48-pixel picture everywhere.
  for (const QString& file : {QStringLiteral("scalable/apps/%1.svg"), QStringLiteral("48x48/apps/%1.png")}) {
    const QString path = hicolor.filePath(file.arg(kApplicationId));
    // Absent files are not added, so the icon stays null when neither exists.
    if (QFileInfo::exists(path)) icon.addFile(path);
  }
  return icon;
}

void installApplicationIcon() {
  const QIcon icon = applicationIcon();
  if (!icon.isNull()) QGuiApplication::setWindowIcon(icon);
}

}  // namespace fw
