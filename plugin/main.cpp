// framewell-camera: the Framewell camera plug-in for Linux.

#include "platform/foundation/Info.h"
#include "plugin/AutoOutput.h"
#include "plugin/Camera.h"
#include "plugin/CameraConfig.h"
#include "plugin/PipeWireOutput.h"
#include "plugin/RawOutput.h"
#include "plugin/ReopeningOutput.h"
#include "plugin/V4L2Output.h"

#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace {

std::atomic<bool> gStop{false};

void onSignal(int) { gStop.store(true); }

void logLine(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fprintf(stderr, "framewell-camera: %s\n", line.c_str());
  std::fflush(stderr);
}

// The name both ends agree on: the information table's, else the built-in one, which the
// application falls back to alike.
std::string resolveServiceName(const fw::CameraConfig& config) {
  if (!config.serviceName.empty()) return config.serviceName;
  return fw::Info::main().pluginServiceName().toStdString();
}

fw::V4L2Output::Settings v4l2Settings(const fw::CameraConfig& config) {
  fw::V4L2Output::Settings v4l2;
  v4l2.devicePath = config.device;
  v4l2.cardLabel = config.label;
  v4l2.width = config.width;
  v4l2.height = config.height;
  v4l2.rate = config.rate;
  return v4l2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("framewell-camera");

  const fw::ConfigResult parsed =
      fw::parseCameraConfig(QCoreApplication::arguments(), fw::defaultCameraConfigFile(), FRAMEWELL_VERSION);
  for (const std::string& warning : parsed.warnings) logLine(warning);
  if (!parsed.config) {
    if (parsed.exitCode == 0)
      std::fputs(parsed.message.c_str(), stdout);
    else
      logLine(parsed.message);
    return parsed.exitCode;
  }
  const fw::CameraConfig& config = *parsed.config;

  // A reader closing our standard output must end in an error we handle, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction stop {};
  stop.sa_handler = onSignal;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);

  std::vector<std::unique_ptr<fw::CameraOutput>> outputs;
  for (fw::OutputKind kind : config.outputs) {
    std::unique_ptr<fw::CameraOutput> output;
    switch (kind) {
      case fw::OutputKind::V4L2: {
        output = std::make_unique<fw::V4L2Output>(v4l2Settings(config), fw::V4L2Device::system(), logLine);
        // A missing or busy device is no reason to stop: the output keeps looking for it, and
        // the camera tells Framewell what is wrong meanwhile.
        if (!output->open()) logLine("V4L2: looking for the device again every few seconds");
        outputs.push_back(std::move(output));
        continue;
      }
      case fw::OutputKind::Auto: {
        const fw::PipeWireSettings pipeWire{config.label, config.width, config.height, config.rate};
        output = std::make_unique<fw::AutoOutput>(
            fw::AutoOutput::Settings{},
            std::make_unique<fw::V4L2Output>(v4l2Settings(config), fw::V4L2Device::system(), logLine),
            [pipeWire](fw::LogFunction log) { return fw::makePipeWireOutput(pipeWire, std::move(log)); },
            logLine);
        // Neither a device nor PipeWire yet: the camera waits for either, and says so.
        if (!output->open())
          logLine("automatic output: looking for a V4L2 device or PipeWire again every few seconds");
        outputs.push_back(std::move(output));
        continue;
      }
      case fw::OutputKind::PipeWire: {
        const fw::PipeWireSettings pipeWire{config.label, config.width, config.height, config.rate};
        output = std::make_unique<fw::ReopeningOutput>(
            fw::ReopeningOutput::Settings{},
            [pipeWire](fw::LogFunction log) { return fw::makePipeWireOutput(pipeWire, std::move(log)); },
            logLine);
        // No daemon yet, as V4L2 without its device: the node is published once PipeWire runs.
        if (!output->open()) logLine("PipeWire: trying again every few seconds");
        outputs.push_back(std::move(output));
        continue;
      }
      case fw::OutputKind::Raw: {
        if (::isatty(STDOUT_FILENO)) {
          logLine(
              "standard output is a terminal; pipe the raw pictures into ffmpeg or GStreamer (see --help)");
          return 2;
        }
        fw::UniqueFd out(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
        // Diagnostics must never mix with the pictures.
        output = std::make_unique<fw::RawOutput>(std::move(out), config.width, config.height,
                                                 config.rawFormat, logLine);
        break;
      }
    }
    if (!output || !output->open()) {
      logLine("cannot start the camera output; stopping");
      return 1;
    }
    outputs.push_back(std::move(output));
  }

  fw::Camera::Settings settings;
  settings.serviceName = resolveServiceName(config);
  settings.rate = config.rate;
  fw::Camera camera(settings, std::move(outputs), logLine,
                    [](const std::string& name) { return fw::FrameProtocolClient::open(name); });
  return camera.run(gStop);
}
