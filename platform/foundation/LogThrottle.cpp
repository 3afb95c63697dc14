/*
 * Counts lines per key in a map of time windows, under one mutex. admit() opens or renews a key's
 * window and decides whether the line may be written; takeHeldBack() collects the counts of ended
 * windows together with those of evicted keys.
 */
#include "platform/foundation/LogThrottle.h"

#include <algorithm>

namespace fw {

LogThrottle::LogThrottle(std::size_t burst, std::chrono::milliseconds interval, Clock clock,
                         std::size_t maxKeys)
    : burst_(burst),
      interval_(interval),
      clock_(std::move(clock)),
      maxKeys_(std::max<std::size_t>(maxKeys, 1)) {}

LogThrottle::Admission LogThrottle::admit(std::string_view key) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  auto it = windows_.find(key);
  if (it == windows_.end()) {
    if (windows_.size() >= maxKeys_) {
      const auto oldest =
          std::min_element(windows_.begin(), windows_.end(),
                           [](const auto& a, const auto& b) { return a.second.start < b.second.start; });
      // The count moves to evicted_ before the window goes, so that takeHeldBack() can still
      // deliver it.
      if (oldest->second.heldBack != 0) evicted_.push_back({oldest->first, oldest->second.heldBack});
      windows_.erase(oldest);
    }
    it = windows_.emplace(std::string(key), Window{now, 0, 0}).first;
  }
  Window& w = it->second;
  Admission result;
  if (now - w.start >= interval_) {
    result.heldBack = w.heldBack;
    w = Window{now, 0, 0};
  }
  if (w.written < burst_) {
    ++w.written;
    result.write = true;
  } else {
    ++w.heldBack;
  }
  return result;
}

std::vector<LogThrottle::HeldBack> LogThrottle::takeHeldBack() {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  std::vector<HeldBack> out = std::move(evicted_);
  evicted_.clear();
  for (auto it = windows_.begin(); it != windows_.end();) {
    Window& w = it->second;
    if (now - w.start < interval_) {
      ++it;
      continue;
    }
    if (w.heldBack != 0) out.push_back({it->first, w.heldBack});
    // An ended window is forgotten: the next line of its kind starts a fresh one.
    it = windows_.erase(it);
  }
  return out;
}

}  // namespace fw
