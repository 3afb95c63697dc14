#pragma once

// What the frame server knows of its cameras: which registered clients are connected and the
// last state each one reported (kVirtCam_State). Not thread-safe; the server guards it.

#include "output/protocol/CameraState.h"
#include "platform/ports/Port.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fw {

// The cameras of one server at a moment.
struct CameraSummary {
  std::size_t cameras = 0;     // registered clients whose connection is open
  std::size_t unreported = 0;  // of those, the ones that never reported a state (e.g. a probe)
  std::size_t ready = 0;
  std::size_t inUse = 0;
  std::size_t failed = 0;
  std::string failure;  // the message of the first failed one
  // Each camera's last report (nothing: none yet, e.g. a probe), with the state of each of its
  // outputs, in the order the cameras registered.
  std::vector<std::optional<CameraStatus>> each{};
  friend bool operator==(const CameraSummary&, const CameraSummary&) = default;
};

class CameraStates {
 public:
  // `port` reported `status`; it replaces the port's previous one.
  void report(const Port& port, CameraStatus status);
  // The port's client is gone: its state goes with it.
  void forget(const Port& port);
  std::optional<CameraStatus> stateOf(const Port& port) const;

  // The summary over `clients` (the registered ones; closed connections are not counted).
  template <class Clients>
  CameraSummary summary(const Clients& clients) const;

 private:
  static void count(CameraSummary& summary, const std::optional<CameraStatus>& status);

  std::map<int, CameraStatus> states_;  // by port number, which is never reused
};

template <class Clients>
CameraSummary CameraStates::summary(const Clients& clients) const {
  CameraSummary summary;
  for (const std::shared_ptr<Port>& port : clients) {
    if (port->isValid()) count(summary, stateOf(*port));
  }
  return summary;
}

}  // namespace fw
