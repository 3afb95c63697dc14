#pragma once

// What the camera does, from its command line and its configuration file
// ($XDG_CONFIG_HOME/Framewell/camera.conf, [Camera] group). Options win over the file.

#include "platform/video/Scale.h"

#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace fw {

// Auto: the V4L2 device when one with the label exists, else the PipeWire node (AutoOutput).
enum class OutputKind { V4L2, PipeWire, Raw, Auto };

struct CameraConfig {
  std::vector<OutputKind> outputs{OutputKind::Auto};
  std::string serviceName;          // empty: the information table's, else the built-in name
  std::string device;               // V4L2 device path; empty: find it by label
  std::string label = "Framewell";  // V4L2 card label, PipeWire node description
  int width = 1280;
  int height = 720;
  int rate = 30;
  PixelFormat rawFormat = kPixelFormat_422YpCbCr8_yuvs;
};

struct ConfigResult {
  std::optional<CameraConfig> config;  // nothing when the program should exit
  int exitCode = 0;                    // for that exit: 0 after --help / --version, 2 for bad input
  std::string message;                 // what to print: help text, or what was wrong
  std::vector<std::string> warnings;   // things ignored on the way (unknown keys)
};

// `arguments` includes the program name. `defaultConfigFile` is used unless --config names
// another; a missing default file is fine, a missing named one is an error. `version` is what
// --version prints. Needs no display: a QCoreApplication, or none at all.
ConfigResult parseCameraConfig(const QStringList& arguments, const QString& defaultConfigFile,
                               const std::string& version = {});

// camera.conf beside the application's preferences: $FRAMEWELL_CONFIG_DIR when set, else
// $XDG_CONFIG_HOME/Framewell (~/.config/Framewell when that is unset).
QString defaultCameraConfigFile();

}  // namespace fw
