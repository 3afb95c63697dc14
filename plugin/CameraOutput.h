#pragma once

// One place the camera's pictures go: a V4L2 loopback device, a PipeWire node, a pipe.

#include "platform/video/Scale.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace fw {

// Receives one diagnostic line (no trailing newline). May be called from any thread.
using LogFunction = std::function<void(const std::string&)>;

// The fixed picture an output takes: every frame is fitted into it.
struct OutputFormat {
  int width = 0;  // even
  int height = 0;
  std::size_t stride = 0;  // bytes from one row to the next, at least width * 2
  PixelFormat pixels = kPixelFormat_422YpCbCr8_yuvs;
  std::size_t frameBytes() const { return stride * static_cast<std::size_t>(height); }
};

// Used from one thread, the camera's loop. Outputs never throw; they report trouble through
// the log function they were given and keep going where they can.
class CameraOutput {
 public:
  virtual ~CameraOutput() = default;
  // Opens the underlying device or node; false (with the reason already logged) when it cannot.
  virtual bool open() = 0;
  // Valid after a successful open(); fixed from then on.
  virtual OutputFormat format() const = 0;
  // Hands over one picture of format().frameBytes() bytes. Must not block for long: a busy
  // reader loses pictures rather than holding up the frame protocol.
  virtual void writeFrame(const std::uint8_t* picture) = 0;
  // True once the output can never take pictures again (its reader went away for good); the
  // camera then stops.
  virtual bool finished() const { return false; }
};

}  // namespace fw
