#include "plugin/FramePacer.h"

#include <algorithm>
#include <cmath>

namespace fw {

namespace {

// How far behind an arrival the next tick sits once locked: twice the arrivals' mean jitter,
// so that a frame that comes late still makes its tick, within these bounds (periods).
constexpr double kMinLead = 0.02;
constexpr double kMaxLead = 0.25;
// How much of the phase error one arrival corrects, and at most, in periods.
constexpr double kGain = 0.25;
constexpr double kMaxStep = 0.125;
// The smoothing of the arrival interval, and how close to one period it must be to lock.
constexpr double kSmoothing = 1.0 / 8;
constexpr double kLockBand = 0.1;
// How long a locked tick waits for a late frame, in periods.
constexpr double kGrace = 0.125;

}  // namespace

FramePacer::FramePacer(int rate)
    : period_(std::chrono::duration_cast<Duration>(std::chrono::seconds(1)) / std::max(1, rate)) {}

void FramePacer::start(TimePoint now) {
  if (started_) return;
  started_ = true;
  due_ = now;
}

void FramePacer::advance(TimePoint now) {
  due_ += period_;
  // Never a burst to catch up after a stall: the rate goes on from now.
  if (due_ <= now) due_ = now + period_;
}

bool FramePacer::frameArrived(TimePoint now) {
  const Duration sinceLast = now - lastArrival_;
  const bool gap = !arrived_ || sinceLast > 2 * period_;
  if (arrived_) {
    const double periods = std::chrono::duration<double>(sinceLast) / std::chrono::duration<double>(period_);
    intervals_[nextInterval_] = std::min(periods, 2.0);
    nextInterval_ = (nextInterval_ + 1) % kJudged;
    intervalCount_ = std::min(intervalCount_ + 1, kJudged);
  }
  if (!gap) {
    const double interval = std::chrono::duration<double>(sinceLast) / std::chrono::duration<double>(period_);
    interval_ = interval_ == 0 ? interval : interval_ + kSmoothing * (interval - interval_);
    jitter_ += kSmoothing * (std::abs(interval - interval_) - jitter_);
    locked_ = std::abs(interval_ - 1.0) < kLockBand;
  }
  arrived_ = true;
  lastArrival_ = now;

  if (!started_ || gap) {
    // The first frame, or the first after a stall, goes out at once and sets the phase.
    started_ = true;
    fresh_ = false;
    owed_ = false;
    // The next tick a little after the next frame is due, as once locked.
    due_ = now + period_ + std::chrono::duration_cast<Duration>(period_ * kMinLead);
    return true;
  }
  if (!locked_) {
    fresh_ = true;
    return false;
  }
  // The tick is due but was held back for this frame (see nextTick): it goes out now.
  const bool held = now >= due_;
  // Nudge the next tick towards a lead behind this arrival, so that each frame makes exactly
  // one tick. The error is taken modulo one period: an arrival just after a tick belongs to
  // the next one.
  const double lead = std::clamp(2 * jitter_, kMinLead, kMaxLead);
  const double p = std::chrono::duration<double>(period_).count();
  double error = std::chrono::duration<double>(now - due_).count() / p + lead;
  error -= std::floor(error + 0.5);
  const double step = std::clamp(kGain * error, -kMaxStep, kMaxStep);
  due_ += std::chrono::duration_cast<Duration>(std::chrono::duration<double>(step * p));
  if (held) {
    fresh_ = false;
    owed_ = false;
    advance(now);
    return true;
  }
  if (owed_) {
    // Its tick went out without it (it came too late even for the grace): it goes out now, and
    // the next tick is the next frame's, rather than make it wait a whole period.
    owed_ = false;
    fresh_ = false;
    return true;
  }
  if (due_ <= now) due_ = now + period_ / 8;
  fresh_ = true;
  return false;
}

bool FramePacer::pictureBeforeFrame(TimePoint now) {
  if (!started_ || !fresh_ || !arrived_) return false;
  // A stall since: the frame that comes now restarts the phase and goes out at once anyway.
  if (now - lastArrival_ > 2 * period_) return false;
  // A faster source drops frames by design.
  if (fasterThanCamera()) return false;
  fresh_ = false;
  return true;
}

bool FramePacer::fasterThanCamera() const {
  if (intervalCount_ < kJudgedAtLeast) return false;
  double sum = 0;
  for (std::size_t i = 0; i < intervalCount_; ++i) sum += intervals_[i];
  return sum / double(intervalCount_) < 1.0 - kLockBand;
}

FramePacer::TimePoint FramePacer::nextTick() const {
  // Locked with no new frame yet: the frame is late. Its tick waits a little for it (an eighth
  // of a period) rather than repeat the last picture and then drop this one.
  if (locked_ && !fresh_) return due_ + std::chrono::duration_cast<Duration>(period_ * kGrace);
  return due_;
}

bool FramePacer::tick(TimePoint now) {
  const bool repeat = !fresh_;
  fresh_ = false;
  owed_ = locked_ && repeat;
  advance(now);
  return repeat;
}

}  // namespace fw
