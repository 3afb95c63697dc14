/*
 * Puts each line before the throttle, which either lets it through to the sink or counts it.
 * Held-back counts reach the sink through writeCount() by two routes: the next admitted write of
 * the same key, or the timer's flush().
 */
#include "platform/foundation/ThrottledLog.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace fw {

ThrottledLog::ThrottledLog(Sink sink, std::string prefix, LogThrottleSettings settings)
    : sink_(std::move(sink)),
      prefix_(std::move(prefix)),
      settings_(std::move(settings)),
      throttle_(settings_.burst, settings_.interval, settings_.clock),
      timer_(std::make_unique<QTimer>()) {
  // A wake-up per interval is the whole cost of a quiet log.
  timer_->setInterval(settings_.interval);
  QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { flush(); });
  // Without an application object the timer stays stopped, and counts come out through write()
  // alone.
  if (QCoreApplication::instance() != nullptr) timer_->start();
}

ThrottledLog::~ThrottledLog() = default;

void ThrottledLog::write(std::string_view key, const std::string& line) {
  const LogThrottle::Admission admission = throttle_.admit(key);
  // The count goes first, so the log keeps the order in which things happened.
  if (admission.heldBack != 0) writeCount(key, admission.heldBack);
  if (admission.write) sink_(line);
}

void ThrottledLog::writeCount(std::string_view key, std::uint64_t count) {
  const auto seconds = std::chrono::duration<double>(settings_.interval).count();
  char tail[96];
  std::snprintf(tail, sizeof tail, "\" lines held back (at most %zu every %g s)", settings_.burst, seconds);
  sink_(prefix_ + std::to_string(count) + " more \"" + std::string(key) + tail);
}

void ThrottledLog::flush() {
  for (const LogThrottle::HeldBack& held : throttle_.takeHeldBack()) writeCount(held.key, held.count);
}

}  // namespace fw
