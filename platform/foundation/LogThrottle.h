#pragma once

// Keeps a repeated diagnostic from flooding the log. Each kind of line (its key: the line's text
// without the parts that vary) may be written `burst` times per `interval`; further lines of
// that kind in the same interval are held back and only counted, and the count is written once
// the interval is over. Free of Qt; thread-safe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// How much of a kind of line a log lets through: `burst` lines per `interval`, measured by `clock`.
struct LogThrottleSettings {
  std::size_t burst = 100;
  std::chrono::milliseconds interval{5000};
  std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
};

class LogThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  struct Admission {
    bool write = false;          // write this line
    std::uint64_t heldBack = 0;  // lines of this kind held back in the interval that just ended
  };

  struct HeldBack {
    std::string key;
    std::uint64_t count = 0;
  };

  // At most `maxKeys` kinds are remembered at once (a peer that makes every line different
  // cannot grow it); the oldest kind is forgotten first, after its count has been given out.
  explicit LogThrottle(std::size_t burst = 5, std::chrono::milliseconds interval = std::chrono::seconds(5),
                       Clock clock = std::chrono::steady_clock::now, std::size_t maxKeys = 256);

  // Called once per line of kind `key` before writing it. When heldBack is not 0, the caller
  // says so first (e.g. "N more lines like this in the last 5 s"), whether or not it writes this
  // line.
  Admission admit(std::string_view key);

  // The counts of every kind whose interval is over with lines still held back, to be written by
  // a periodic timer so that a burst that stops is still accounted for. Each count is given out
  // once.
  std::vector<HeldBack> takeHeldBack();

  std::chrono::milliseconds interval() const { return interval_; }

 private:
  struct Window {
    std::chrono::steady_clock::time_point start;
    std::uint64_t written = 0;
    std::uint64_t heldBack = 0;
  };

  std::size_t burst_;
  std::chrono::milliseconds interval_;
  Clock clock_;
  std::size_t maxKeys_;
  std::mutex mutex_;
  std::map<std::string, Window, std::less<>> windows_;
  std::vector<HeldBack> evicted_;  // counts of forgotten kinds, not yet given out
};

}  // namespace fw
