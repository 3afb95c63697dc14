#pragma once

// Paces the preview's display passes to the display's rate.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class QScreen;

namespace fw {

// The time between two refreshes of `screen`; 1/60 s when there is no screen or it does not say.
std::chrono::microseconds refreshInterval(const QScreen* screen);

// Turns any number of display requests into display passes at most at the display's rate, run
// from the event loop, each drawing whatever frame is newest by then. So a source faster than the
// display, or a main thread that fell behind, costs the preview frames (and their uploads), never
// the camera: per-frame work queued meanwhile runs before the pass.
//
// The time the next pass may run moves on by 31/32 of an interval with each pass, and never lags
// the pass that just ran by more than a quarter of an interval: at most 33 passes per 32 intervals
// on average, and frames that arrive at the display's rate, give or take a quarter interval, are
// each drawn right after their per-frame work. The 1/32 lets passes that run late in the gaps
// between frames move, a little each frame, back to just after the frames: with a whole interval
// per pass the passes keep whatever place in the gaps they had, and timers' whole milliseconds
// push them later and later, through the gaps and into the frames' arrivals. Main thread.
class DisplayPacer : public QObject {
 public:
  // `display` runs the pass; `interval` tells the display's current refresh interval.
  DisplayPacer(std::function<void()> display, std::function<std::chrono::microseconds()> interval,
               QObject* parent = nullptr);

  // A pass as soon as the next one may run (from the event loop, never from inside this call; at
  // once for the first); requests before it add nothing.
  void request();
  bool pending() const { return timer_.isActive(); }
  // When the next pass may run: now or later.
  std::chrono::steady_clock::time_point nextPass() const;

 private:
  std::chrono::nanoseconds untilNextPass() const;

  std::function<void()> display_;
  std::function<std::chrono::microseconds()> interval_;
  QTimer timer_;
  QElapsedTimer clock_;                // started at construction
  std::optional<std::int64_t> ready_;  // when the next pass may run, in clock_'s nanoseconds
};

}  // namespace fw
