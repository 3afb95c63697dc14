#pragma once

// A camera client of the frame server: finds the service by name, registers, and receives
// frames and the server's disconnect notice. Plain C++ with no event loop, so that the camera
// plug-in and command-line tools can use it; one thread at a time.

#include "output/client/ServerMessageReader.h"
#include "output/protocol/CameraState.h"
#include "platform/foundation/Expected.h"
#include "platform/foundation/UniqueFd.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fw {

class FrameProtocolClient {
 public:
  enum class EventKind { Frame, Disconnect, Closed, Timeout };
  struct Event {
    EventKind kind = EventKind::Timeout;
    // Valid for kind == Frame until the next call of next().
    const ReceivedFrame* frame = nullptr;
    std::string error;  // why the connection closed, for kind == Closed
  };

  // Connects to the frame service `serviceName` (the plug-in service name) of this user and
  // registers. Fails, saying why, when no server of this user holds the name. Once a server is
  // reached there is a client, however early that server ends the connection: one that hangs
  // up before it takes the registration (or does not take it) gives a client whose next()
  // reports Closed with why, as a later end would.
  static Expected<std::unique_ptr<FrameProtocolClient>> open(const std::string& serviceName);
  // Registers over `connection`, a stream socket that has reached a frame server, as open()
  // does once it holds one. Never fails: an end of the connection is reported by next().
  static std::unique_ptr<FrameProtocolClient> registerOver(UniqueFd connection);

  virtual ~FrameProtocolClient() = default;

  // Waits up to `timeout` for the next message. A malformed message from the server closes the
  // connection (kind Closed, with the reason).
  virtual Event next(std::chrono::milliseconds timeout) = 0;

  // The socket, for callers that wait on several descriptors; readable means next() has work.
  virtual int fd() const = 0;

  // Tells the server the camera's state and that of each of its outputs (readers are
  // kReadersUnknown when an output cannot tell). Messages and names are cut to their limits
  // (CameraState.h) and outputs beyond kMaxCameraOutputs dropped. Waits at most 0.1 s; a
  // failure closes the connection (next() then reports Closed). Servers that predate the
  // message ignore it.
  virtual Status sendState(const CameraStatus& status) = 0;
};

}  // namespace fw
