#pragma once

// The start-up rules of the application delegate that need no window: the registered
// preferences, the first-run test, the plug-in check and the status text.

#include "platform/foundation/Preferences.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace fw {

inline const QString kFirstRunKey = QStringLiteral("FramewellFirstRun");
inline const QString kFirstRunVersionKey = QStringLiteral("FramewellFirstRunVers");
inline const QString kMirrorKey = QStringLiteral("MirrorKey");
// Whether Framewell runs its camera (CameraStarter); Camera > Camera On sets it.
inline const QString kStartCameraKey = QStringLiteral("StartCameraKey");
// Whether closing the main window leaves Framewell and its camera running, with a tray icon.
inline const QString kKeepCameraOnKey = QStringLiteral("KeepCameraOnKey");

// FramewellFirstRun YES, FramewellFirstRunVers the bundle version, MirrorKey YES,
// StartCameraKey YES, KeepCameraOnKey NO; in memory only. Must run before the first read of a preference.
void registerApplicationDefaults(Preferences& preferences, const QString& bundleVersion);

// The first-run test: when the flag is set or the stored version differs from the bundle's,
// stores NO and the bundle version (written out before returning) and answers true: the help
// window is to open. A missing stored version reads as the registered one and so never arms it.
bool firstRunCheck(Preferences& preferences, const QString& bundleVersion);

// Mesa's shader cache, where MESA_SHADER_CACHE_DIR names it: Mesa makes only the last folder of
// that path itself, and without the folder or with one it cannot write it compiles every shader
// anew (tens of milliseconds on each preparation of the view's GL objects). Makes the missing
// folders (mode 0700) and writes one line to the system log when the folder cannot be made or
// written. Call before any GL context exists. An unset or empty variable leaves Mesa's default.
void prepareShaderCacheFolder(const QByteArray& mesaShaderCacheDir);

// The camera plug-in's bundle can be opened: a folder holding a readable "manifest.ini".
bool pluginBundleCanBeOpened(const QString& bundlePath);

// "W x H : F FPS" while both sizes are non-zero, the view's error text while it has one,
// "--" otherwise.
QString statusText(const std::optional<QString>& viewError, std::uint64_t frameWidth,
                   std::uint64_t frameHeight, std::uint64_t fps);

}  // namespace fw
