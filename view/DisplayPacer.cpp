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
  clock_.start();
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] {
    const std::int64_t now = clock_.nsecsElapsed();
    const std::int64_t period = std::chrono::nanoseconds(interval_()).count();
    // A little less than an interval more per pass, from no earlier than a quarter interval before
    // this one.
    ready_ = std::max(ready_.value_or(now), now - period / 4) + period * 31 / 32;
    display_();
  });
}

std::chrono::nanoseconds DisplayPacer::untilNextPass() const {
  if (!ready_) return std::chrono::nanoseconds{0};
  return std::chrono::nanoseconds(std::max<std::int64_t>(*ready_ - clock_.nsecsElapsed(), 0));
}

std::chrono::steady_clock::time_point DisplayPacer::nextPass() const {
  return std::chrono::steady_clock::now() + untilNextPass();
}

void DisplayPacer::request() {
  if (timer_.isActive()) return;
  // Rounded up: a pass earlier than it may run would be one too many.
  timer_.start(std::chrono::ceil<std::chrono::milliseconds>(untilNextPass()));
}

}  // namespace fw
