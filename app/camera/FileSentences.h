#pragma once

// What a failed write of the camera's settings or of the autostart entry says: English with %1
// for the file and %2 for the reason, for the log; texts of the catalogs' "CameraFileSentence"
// context too, for the window.

#include <QString>
#include <QtGlobal>

namespace fw {

inline constexpr const char* kCannotMakeFolder =
    QT_TRANSLATE_NOOP("CameraFileSentence", "cannot make the folder %1");
inline constexpr const char* kCannotReadFile = QT_TRANSLATE_NOOP("CameraFileSentence", "cannot read %1: %2");
inline constexpr const char* kCannotWriteFile =
    QT_TRANSLATE_NOOP("CameraFileSentence", "cannot write %1: %2");
inline constexpr const char* kCannotRemoveFile = QT_TRANSLATE_NOOP("CameraFileSentence", "cannot remove %1");

// A sentence made from one of these in the user's language; any other text as it is.
QString translatedFileSentence(const QString& english);

}  // namespace fw
