#pragma once

// One place the camera's pictures go: a V4L2 loopback device, a PipeWire node, a pipe.

#include "output/protocol/CameraState.h"
#include "platform/foundation/Expected.h"
#include "platform/video/Scale.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fw {

// Receives one diagnostic line (no trailing newline). May be called from any thread.
using LogFunction = std::function<void(const std::string&)>;

// The time source of outputs and the camera's loop; steady_clock::now unless the caller gives
// another.
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// The fixed picture an output takes: every frame is fitted into it.
struct OutputFormat {
  int width = 0;  // even
  int height = 0;
  std::size_t stride = 0;  // bytes from one row to the next, at least width * 2
  PixelFormat pixels = kPixelFormat_422YpCbCr8_yuvs;
  std::size_t frameBytes() const { return stride * static_cast<std::size_t>(height); }
  bool operator==(const OutputFormat&) const = default;
};

// What an output can say about itself, for the camera's state message to the server.
struct OutputState {
  bool open = false;  // it takes pictures now
  // How many programs read it; nothing when the output cannot tell.
  std::optional<std::uint32_t> readers;
  // Empty while open; otherwise one sentence a user can act on (what to run or close).
  std::string problem;
  CameraOutputKind kind = CameraOutputKind::V4L2;
  // What a user knows the output by: the device path, the PipeWire node's name, "stdout";
  // empty while there is none (no device found).
  std::string name{};
  bool operator==(const OutputState&) const = default;
};

// Used from one thread, the camera's loop. Outputs never throw; they report trouble through
// the log function they were given and keep going where they can.
class CameraOutput {
 public:
  virtual ~CameraOutput() = default;
  // Opens the underlying device or node; the error says why it cannot (already logged).
  virtual Status open() = 0;
  // Valid after open(), even a failed one: the picture size the camera draws into. Changes
  // when a device is opened again in another layout or a reader chooses another size; the
  // camera asks before drawing each picture.
  virtual OutputFormat format() const = 0;
  // True when format() may change at any time (a reader chooses the size), not only when a
  // device is opened again: the camera then keeps the current frame to draw it again at once.
  virtual bool formatFollowsReaders() const { return false; }
  // Hands over one picture in the layout format() returned last. Must not block for long: a busy
  // reader loses pictures rather than holding up the frame protocol. An output that is not
  // open may use the call to try opening again.
  virtual void writeFrame(const std::uint8_t* picture) = 0;
  // True once the output can never take pictures again (its reader went away for good); the
  // camera then stops.
  virtual bool finished() const { return false; }
  virtual OutputState state() const = 0;
  // The state of each place this output feeds, for the camera's per-output report: the one
  // of state() unless the output stands for several.
  virtual std::vector<OutputState> states() const { return {state()}; }
};

}  // namespace fw
