/*
 * Keeps the latest status under each port's number and tallies statuses one camera at a time, a
 * port without an entry counting as unreported.
 */
#include "output/server/CameraStates.h"

namespace fw {

void CameraStates::report(const Port& port, CameraStatus status) {
  states_[port.number()] = std::move(status);
}

void CameraStates::forget(const Port& port) { states_.erase(port.number()); }

std::optional<CameraStatus> CameraStates::stateOf(const Port& port) const {
  const auto it = states_.find(port.number());
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

void CameraStates::count(CameraSummary& summary, const std::optional<CameraStatus>& status) {
  ++summary.cameras;
  // Added before the early return, so that `each` keeps one entry per counted camera.
  summary.each.push_back(status);
  if (!status) {
    ++summary.unreported;
    return;
  }
  switch (status->state) {
    case CameraState::Ready:
      ++summary.ready;
      break;
    case CameraState::InUse:
      ++summary.inUse;
      break;
    case CameraState::Failed:
      // The old count is 0 only for the first failure, so later ones leave its message in place.
      if (summary.failed++ == 0) summary.failure = status->message;
      break;
  }
}

}  // namespace fw
