#pragma once

#include <QIcon>
#include <QString>

namespace fw {

// The application's id on the desktop: the name of its launcher entry, metainfo and icon.
inline const QString kApplicationId = QStringLiteral("org.framewell.Framewell");

// The application's icon: the desktop theme's icon of that name, or else the icon files installed
// with the application (share/icons/hicolor beside its resource folder, also laid out so in the
// build tree). Null when neither exists. Needs a QGuiApplication.
QIcon applicationIcon();

// Sets applicationIcon() as every window's default icon, when there is one. Call once in main().
void installApplicationIcon();

}  // namespace fw
