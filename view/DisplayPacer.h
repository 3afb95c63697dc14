#pragma once

// Paces the preview's display passes to the display's rate.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

class QScreen;

namespace fw {

// The time between two refreshes of `screen`; 1/60 s when there is no screen or it does not say.
std::chrono::microseconds refreshInterval(const QScreen* screen);

// Turns any number of display requests into at most one display pass per interval, run from the
// event loop, each drawing whatever frame is newest by then. So a source faster than the display,
// or a main thread that fell behind, costs the preview frames (and their uploads), never the
// camera: per-frame work queued meanwhile runs before the pass. Main thread.
class DisplayPacer : public QObject {
 public:
  // `display` runs the pass; `interval` tells the display's current refresh interval.
  DisplayPacer(std::function<void()> display, std::function<std::chrono::microseconds()> interval,
               QObject* parent = nullptr);

  // A pass as soon as the interval since the last one has passed (from the event loop, never
  // from inside this call; at once for the first); requests before it add nothing.
  void request();
  bool pending() const { return timer_.isActive(); }

 private:
  std::function<void()> display_;
  std::function<std::chrono::microseconds()> interval_;
  QTimer timer_;
  QElapsedTimer sinceLast_;
};

}  // namespace fw
