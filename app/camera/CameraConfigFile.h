#pragma once

// The camera's own configuration file, camera.conf (docs/camera.md), as the window edits it:
// the settings the Camera Settings dialog offers, read from the file and written back into it
// without losing anything else a person put there (other keys, other groups, comments, blank
// lines). The file is replaced atomically: a reader sees the old file or the new one whole.

#include "platform/foundation/Expected.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace fw {

// The camera's limits (framewell-camera refuses anything outside them).
inline constexpr int kCameraMinSide = 2;
inline constexpr int kCameraMaxSide = 8192;
inline constexpr int kCameraMaxLabelBytes = 31;

struct CameraSettings {
  // "auto", "v4l2", "pipewire" or "v4l2,pipewire" as the dialog offers them, or another list of
  // the camera's outputs (with "raw") that the file holds already.
  QString output = QStringLiteral("auto");
  QString label = QStringLiteral("Framewell");
  int width = 1280;
  int height = 720;
  int rate = 30;
  friend bool operator==(const CameraSettings&, const CameraSettings&) = default;
};

// configurationFolder()/camera.conf: the file framewell-camera reads by default.
QString cameraConfigFilePath();

// The settings in `path`'s [Camera] group; a missing file, key or value the camera would refuse
// reads as the default.
CameraSettings readCameraSettings(const QString& path);

// Why the camera would refuse `settings`, as one sentence for a person; nothing when it takes
// them. The width must be even; sides kCameraMinSide to kCameraMaxSide; the label 1 to
// kCameraMaxLabelBytes bytes of printable text without quotes, backslashes or commas (the
// loopback module's card_label cannot carry those).
std::optional<QString> cameraSettingsProblem(const CameraSettings& settings);

// `original` (a camera.conf's bytes, possibly empty) with the [Camera] group's output, label,
// width, height and rate set to `settings`: each key's first line is rewritten in place, its
// repeats are dropped, missing keys are added at the end of the group, and a missing group is
// added at the end. Everything else stays byte for byte.
QByteArray updatedCameraConfig(const QByteArray& original, const CameraSettings& settings);

// Writes `settings` into the file at `path` as updatedCameraConfig() does, making its folder
// when needed. On failure the file is as it was, and the error names the file.
Status writeCameraSettings(const QString& path, const CameraSettings& settings);

}  // namespace fw
