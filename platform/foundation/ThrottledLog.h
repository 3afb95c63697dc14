#pragma once

// A log with a LogThrottle in front: repeated lines of one kind are written `burst` times per
// interval, the rest only counted, and each count is written once as one line of its own:
// "<prefix>N more "<key>" lines held back (at most B every S s)". The first lines of a kind are
// written exactly as given.

#include "platform/foundation/LogThrottle.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QTimer;

namespace fw {

class ThrottledLog {
 public:
  // Writes one line, given without its line break. Called from whichever thread writes.
  using Sink = std::function<void(const std::string& line)>;

  // `prefix` begins every count line. A timer on the calling thread's event loop writes the
  // counts of kinds that fell silent; without an event loop they wait for the kind's next line.
  ThrottledLog(Sink sink, std::string prefix, LogThrottleSettings settings = {});
  ~ThrottledLog();
  ThrottledLog(const ThrottledLog&) = delete;
  ThrottledLog& operator=(const ThrottledLog&) = delete;

  // Writes `line` unless too many lines of kind `key` came in the current interval. Any thread.
  void write(std::string_view key, const std::string& line);

 private:
  void writeCount(std::string_view key, std::uint64_t count);
  void flush();

  Sink sink_;
  std::string prefix_;
  LogThrottleSettings settings_;
  LogThrottle throttle_;
  std::unique_ptr<QTimer> timer_;
};

}  // namespace fw
