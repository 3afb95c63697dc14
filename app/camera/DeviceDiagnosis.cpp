/*
 * Turns what the system shows of the camera device, or what a module load printed, into one
 * DeviceProblem and then into a sentence for the user. currentDeviceState() gathers a snapshot,
 * and diagnoseDevice() judges that snapshot alone without touching the system again.
 * diagnoseLoad() is the second way in, for a load that has just ended. Either result is worded by
 * deviceProblemText().
 */
#include "app/camera/DeviceDiagnosis.h"

#include <QCoreApplication>

namespace fw {

namespace {

QString trDevice(const char* text) { return QCoreApplication::translate("CameraDeviceSetup", text); }

}  // namespace

// For the label Framewell this gives devices=1 video_nr=10 exclusive_caps=1
// card_label="Framewell". The quotes keep a label with spaces one value, and the 10 has to agree
// with the fallback path in deviceProblemText().
QString loopbackOptions(const QString& label) {
  return QStringLiteral("devices=1 video_nr=10 exclusive_caps=1 card_label=\"%1\"").arg(label);
}

// The match is exact, case included, and the first of several devices with the same label wins.
std::optional<VideoDevice> labelledDevice(const std::vector<VideoDevice>& devices, const QString& label) {
  for (const VideoDevice& device : devices)
    if (device.label == label) return device;
  return std::nullopt;
}

DeviceState currentDeviceState(const QString& label, const QString& cameraFailure) {
  DeviceState state;
  state.devices = videoDevices();
  state.module = moduleInstallation(QStringLiteral("v4l2loopback"), kernelRelease());
  state.label = label;
  // Without a labelled device deviceWritable keeps its default of true, which does not matter
  // because diagnoseDevice() looks for the device first.
  if (const std::optional<VideoDevice> device = labelledDevice(state.devices, label))
    state.deviceWritable = canReadAndWrite(device->path);
  state.cameraFailure = cameraFailure;
  return state;
}

DeviceProblem diagnoseDevice(const DeviceState& state) {
  const std::optional<VideoDevice> device = labelledDevice(state.devices, state.label);
  if (!device) {
    // A module present for the running kernel and for another one counts as NotLoaded.
    if (state.module.forRunningKernel) return DeviceProblem::NotLoaded;
    if (state.module.forOtherKernel) return DeviceProblem::OtherKernel;
    return DeviceProblem::NotInstalled;
  }
  if (!state.deviceWritable) return DeviceProblem::NoPermission;
  // v4l2loopback shows the format a program set; the camera writes YUYV only.
  const QString fourcc = device->format.section(QLatin1Char(':'), 0, 0).trimmed();
  // Only the part before the first colon counts, so YUYV:1280x720 passes as YUYV; an empty format
  // passes too.
  if (!fourcc.isEmpty() && fourcc != QStringLiteral("YUYV")) return DeviceProblem::OtherFormat;
  // Catches a format clash that only the camera noticed. The words are matched as they stand, so
  // the camera's message must keep them; any other failure text ends as None.
  if (state.cameraFailure.contains(QStringLiteral("another format"))) return DeviceProblem::OtherFormat;
  return DeviceProblem::None;
}

// The loader's text is searched for known English phrases and the first match wins; text in
// another language, or none at all, ends as LoadFailed.
DeviceProblem diagnoseLoad(int exitCode, const QString& errorOutput) {
  if (exitCode == 0) return DeviceProblem::None;
  if (errorOutput.contains(QStringLiteral("Key was rejected by service"), Qt::CaseInsensitive))
    return DeviceProblem::SecureBoot;
  if (errorOutput.contains(QStringLiteral("not found in directory"), Qt::CaseInsensitive) ||
      errorOutput.contains(QStringLiteral("Module v4l2loopback not found"), Qt::CaseInsensitive))
    return DeviceProblem::NotInstalled;
  if (errorOutput.contains(QStringLiteral("Exec format error"), Qt::CaseInsensitive) ||
      errorOutput.contains(QStringLiteral("Invalid module format"), Qt::CaseInsensitive) ||
      errorOutput.contains(QStringLiteral("Unknown symbol"), Qt::CaseInsensitive))
    return DeviceProblem::OtherKernel;
  return DeviceProblem::LoadFailed;
}

QString deviceProblemText(DeviceProblem problem, const QString& device, const QString& detail) {
  const QString path = device.isEmpty() ? QStringLiteral("/dev/video10") : device;
  switch (problem) {
    case DeviceProblem::None:
      return trDevice("The camera device %1 is ready.").arg(path);
    case DeviceProblem::NotLoaded:
      return trDevice("The v4l2loopback module is installed but not loaded: choose Set Up to load it.");
    case DeviceProblem::NotInstalled:
      return trDevice(
          "The v4l2loopback module is not installed: install v4l2loopback-dkms (Debian, Ubuntu) "
          "or akmod-v4l2loopback from RPM Fusion (Fedora), then set up the device again.");
    case DeviceProblem::OtherKernel:
      return trDevice(
          "The v4l2loopback module was built for another kernel: install the headers of the "
          "running kernel (linux-headers-$(uname -r)) and rebuild it with sudo dkms autoinstall.");
    case DeviceProblem::SecureBoot:
      return trDevice(
          "Secure Boot refused the module (\"Key was rejected by service\"): enrol the DKMS key "
          "with sudo mokutil --import /var/lib/dkms/mok.pub, reboot, choose \"Enroll MOK\" and "
          "set up the device again.");
    case DeviceProblem::NoPermission:
      return trDevice(
                 "The camera device %1 exists but you may not write to it: add yourself to the video "
                 "group (sudo usermod -aG video $USER) and log in again.")
          .arg(path);
    case DeviceProblem::OtherFormat:
      return trDevice(
                 "Another program holds the camera device %1 in another format: close it (fuser -v %1 "
                 "lists it) and the camera takes the device within three seconds.")
          .arg(path);
    case DeviceProblem::LoadFailed:
      return trDevice("Loading the v4l2loopback module failed (%1): see sudo dmesg for the kernel's reason.")
          .arg(detail.isEmpty() ? trDevice("no reason given") : detail);
  }
  // The switch has no default, so a compiler can point out an enumerator without a sentence; this
  // line serves values outside the enum.
  return {};
}

}  // namespace fw
