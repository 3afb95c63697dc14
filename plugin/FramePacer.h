#pragma once

// When the camera hands a picture to its outputs: at exactly its rate, from one clock, each
// picture being the newest frame at its tick, and the last one again while frames stop.
// While frames arrive at the camera's own rate (within a tenth), the ticks lock onto their
// arrivals: each tick comes a little after a frame (twice the arrivals' jitter, 2 to 25 % of
// a period), so that each frame goes out exactly once, and the phase follows the source's
// clock slowly; a frame later than that still goes out in its tick's place when it comes
// within an eighth of a period, and one later still goes out as it comes (its tick has
// repeated the picture). At other rates the ticks run free: a faster source loses frames
// (60 in, 30 out: every second one), a slower one repeats some (24 in, 30 out: every fourth).
// A source no faster than the camera loses none: a frame that comes while the one before it
// is still waiting for its tick (a late frame and an early one around a tick, or two that come
// together after a stall) first sends that one out (pictureBeforeFrame). Whether the source is
// faster is judged from the mean of its last 16 intervals, each counted as at most two periods,
// so that neither a pair after a stall nor the first frames after a start make it look faster.
//
// Pure arithmetic on the times it is given; one thread.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace fw {

class FramePacer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  // `rate` pictures per second, at least 1.
  explicit FramePacer(int rate);

  // A frame is about to replace the picture at `now`. True when the picture has not gone out
  // yet and goes out now, before it is replaced, so that no frame is lost: while the source is
  // no faster than the camera (within the locking band). The caller shows the picture, then
  // takes the frame and calls frameArrived().
  bool pictureBeforeFrame(TimePoint now);

  // A frame arrived at `now`. True when the picture goes out now (the first frame, or the first
  // after a stall, which also sets the phase); false when it waits for the next tick (or is
  // replaced by a newer frame first).
  bool frameArrived(TimePoint now);

  // The time the next picture is due unless a frame arrives first; meaningful once started.
  // While locked, a tick with no new frame waits up to an eighth of a period for it.
  TimePoint nextTick() const;
  bool started() const { return started_; }

  // Starts ticking at `now` without a frame (the "no source" picture goes out at the rate).
  void start(TimePoint now);

  // Call when now >= nextTick(): the picture goes out. True when it is a repeat (no frame
  // arrived since the last picture).
  bool tick(TimePoint now);

  // Whether the arrivals are at the camera's rate, so that the ticks follow them.
  bool locked() const { return locked_; }

  Duration period() const { return period_; }

 private:
  void advance(TimePoint now);

  Duration period_;
  TimePoint due_{};
  bool started_ = false;
  bool fresh_ = false;  // a frame arrived since the last picture went out
  bool owed_ = false;   // locked, the last tick went out without its frame: it goes out on arrival
  TimePoint lastArrival_{};
  bool arrived_ = false;
  // Whether the source's recent frames came faster than the camera's rate (beyond the locking
  // band); false until enough of them came.
  bool fasterThanCamera() const;

  static constexpr std::size_t kJudged = 16;  // intervals the source's rate is judged from
  static constexpr std::size_t kJudgedAtLeast = 8;
  std::array<double, kJudged> intervals_{};  // in periods, at most 2; a ring
  std::size_t intervalCount_ = 0;            // up to kJudged
  std::size_t nextInterval_ = 0;
  double interval_ = 0;  // smoothed time between arrivals, in periods
  double jitter_ = 0;    // smoothed deviation of that time, in periods
  bool locked_ = false;
};

}  // namespace fw
