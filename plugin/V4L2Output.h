#pragma once

#include "plugin/CameraOutput.h"
#include "plugin/V4L2Device.h"

#include <chrono>
#include <memory>
#include <string>

struct v4l2_capability;

namespace fw {

// Writes YUYV pictures to a V4L2 output device, normally a v4l2loopback camera. The format is
// set once, before the first write, and kept for the life of the device: loopback devices lock
// their format while a reader has them open. A device that goes away (module unloaded) is
// looked for again once a second.
class V4L2Output final : public CameraOutput {
 public:
  struct Settings {
    std::string devicePath;               // wins when set
    std::string cardLabel = "Framewell";  // otherwise the first output device with this card name
    int width = 1280;
    int height = 720;
    int rate = 30;  // frames per second announced to readers
  };

  V4L2Output(Settings settings, std::unique_ptr<V4L2Device> device, LogFunction log);
  ~V4L2Output() override;

  bool open() override;
  OutputFormat format() const override { return format_; }
  void writeFrame(const std::uint8_t* picture) override;

  const std::string& devicePath() const { return openPath_; }

  // True when the capabilities allow writing video: loopback devices with exclusive_caps=1 show
  // only VIDEO_OUTPUT until a writer has set the format; others show CAPTURE and OUTPUT.
  static bool acceptsOutput(const v4l2_capability& caps);

 private:
  bool openDevice(bool logFailures);
  std::string findByLabel(bool logFailures);
  void closeDevice();

  Settings settings_;
  std::unique_ptr<V4L2Device> device_;
  LogFunction log_;
  int fd_ = -1;
  std::string openPath_;
  OutputFormat format_;
  bool formatKnown_ = false;
  std::chrono::steady_clock::time_point nextReopen_{};
  bool reportedShortWrite_ = false;
};

}  // namespace fw
