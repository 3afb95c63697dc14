#pragma once

#include "plugin/CameraOutput.h"
#include "plugin/V4L2Device.h"

#include <chrono>
#include <memory>
#include <string>

struct v4l2_capability;

namespace fw {

// Writes YUYV pictures to a V4L2 output device, normally a v4l2loopback camera, announced as
// BT.601 limited range. The format is set once, before the first write, and kept for the life
// of the device: loopback devices lock their format while a reader has them open. While the
// device cannot be opened (module not loaded, device held in another format) or after it went
// away, it is looked for again every `reopenInterval`, so that loading the module later just
// works; state() says what is wrong meanwhile.
class V4L2Output final : public CameraOutput {
 public:
  struct Settings {
    std::string devicePath;               // wins when set
    std::string cardLabel = "Framewell";  // otherwise the first output device with this card name
    int width = 1280;
    int height = 720;
    int rate = 30;  // frames per second announced to readers
    std::chrono::milliseconds reopenInterval{3000};
    SteadyClock clock = std::chrono::steady_clock::now;
  };

  V4L2Output(Settings settings, std::unique_ptr<V4L2Device> device, LogFunction log);
  ~V4L2Output() override;

  Status open() override;
  OutputFormat format() const override { return format_; }
  void writeFrame(const std::uint8_t* picture) override;
  OutputState state() const override;

  const std::string& devicePath() const { return openPath_; }

  // Whether the camera device exists, open or not: the named device, else a video node with
  // the card label (whatever it offers now, so that one held by another writer counts). Opens
  // each video node briefly to read its label.
  bool deviceExists();
  // The device seam, for callers that watch for new devices through it.
  V4L2Device& device() { return *device_; }

  // True when the capabilities allow writing video: loopback devices with exclusive_caps=1 show
  // only VIDEO_OUTPUT until a writer has set the format; others show CAPTURE and OUTPUT.
  static bool acceptsOutput(const v4l2_capability& caps);

  // The command that loads the loopback module for a camera labelled `label`, as the docs give it.
  static std::string modprobeCommand(const std::string& label);

 private:
  Status openDevice();
  Expected<std::string> findByLabel();
  Status setFormat(const std::string& path, const std::string& card);
  void watchReaders();
  void readReaderEvents();
  void closeDevice();

  Settings settings_;
  std::unique_ptr<V4L2Device> device_;
  LogFunction log_;
  int fd_ = -1;
  std::string openPath_;
  // The device open, or the one named or found last; empty when none was found.
  std::string lastPath_;
  OutputFormat format_;
  bool formatKnown_ = false;  // format_ came from a device, not from the settings
  std::chrono::steady_clock::time_point nextReopen_{};
  std::string problem_;        // why the device is not open; empty while it is
  std::string loggedProblem_;  // the last problem written to the log, to write each once
  bool readersKnown_ = false;  // the module reports its readers
  std::uint32_t readers_ = 0;
  bool reportedShortWrite_ = false;
  bool streaming_ = false;  // the output stream was started (see setFormat)
};

}  // namespace fw
