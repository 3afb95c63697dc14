/*
 * Spaces display passes with a one-shot timer: request() arms it for what is left of the interval,
 * and the timeout restarts the clock and runs the callback.
 */
#include "view/DisplayPacer.h"

#include <QScreen>

#include <algorithm>

namespace fw {

std::chrono::microseconds refreshInterval(const QScreen* screen) {
  const double rate = screen ? screen->refreshRate() : 0.0;
  // Negated so that a NaN rate also takes the fallback.
  if (!(rate >= 1.0 && rate <= 1000.0)) return std::chrono::microseconds{16667};
  return std::chrono::microseconds(static_cast<std::int64_t>(1e6 / rate));
}

DisplayPacer::DisplayPacer(std::function<void()> display, std::function<std::chrono::microseconds()> interval,
                           QObject* parent)
    : QObject(parent), display_(std::move(display)), interval_(std::move(interval)) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // Restarted before the pass, so the pass's own duration counts toward the next interval.
    sinceLast_.start();
    display_();
  });
}

void DisplayPacer::request() {
  if (timer_.isActive()) return;
  std::chrono::milliseconds wait{0};
  if (sinceLast_.isValid()) {
    const auto elapsed = std::chrono::nanoseconds(sinceLast_.nsecsElapsed());
    // With an interval of 16667 us and 10 ms elapsed, 6.667 ms remain and the timer gets 7.
    const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(interval_()) - elapsed;
    // Rounded up: a pass a fraction of a millisecond early would be one too many.
    wait = std::max(std::chrono::ceil<std::chrono::milliseconds>(remaining), std::chrono::milliseconds{0});
  }
  timer_.start(wait);
}

}  // namespace fw
