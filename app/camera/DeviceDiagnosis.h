#pragma once

// Why the camera device is missing or unusable, told apart from what the system shows and what
// loading the module said, each with one sentence that gives the fix. No window needed.

#include "platform/camera/CameraSystem.h"

#include <QString>

#include <optional>
#include <vector>

namespace fw {

// The module options Framewell loads v4l2loopback with (docs/camera.md), for `label`.
QString loopbackOptions(const QString& label);

enum class DeviceProblem {
  None,          // the labelled device exists and this user can use it
  NotLoaded,     // the module is installed but no labelled device exists: the set-up loads it
  NotInstalled,  // no v4l2loopback module for any kernel
  OtherKernel,   // built for another kernel only (DKMS without the running kernel's headers)
  SecureBoot,    // the kernel refused the module's signature
  NoPermission,  // the device exists, but this user cannot open it for writing
  OtherFormat,   // another program holds the device in another format
  LoadFailed,    // loading failed for another reason (the words are the loader's)
};

struct DeviceState {
  std::vector<VideoDevice> devices;  // videoDevices()
  ModuleInstallation module;         // moduleInstallation("v4l2loopback", ...)
  QString label;                     // the camera's label
  bool deviceWritable = true;        // canReadAndWrite() of the labelled device
  // What the camera says of its V4L2 output when it failed; empty otherwise.
  QString cameraFailure;
};

// The labelled device, if one exists.
std::optional<VideoDevice> labelledDevice(const std::vector<VideoDevice>& devices, const QString& label);

// The state of the system now, for `label` (reads sysfs, /lib/modules, the device's mode).
DeviceState currentDeviceState(const QString& label, const QString& cameraFailure = {});

DeviceProblem diagnoseDevice(const DeviceState& state);

// What loading the module said: `exitCode` and the loader's error output.
DeviceProblem diagnoseLoad(int exitCode, const QString& errorOutput);

// One sentence for a person: what is wrong and how to fix it (None: that the device is ready).
// `device` names the device where the sentence speaks of it.
QString deviceProblemText(DeviceProblem problem, const QString& device = {}, const QString& detail = {});

}  // namespace fw
