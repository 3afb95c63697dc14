// The camera's pacing on simulated time: sources at several rates, with jitter and stalls,
// against a 30 pictures/s camera.

#include "plugin/FramePacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace fw {
namespace {

using namespace std::chrono_literals;
using TimePoint = FramePacer::TimePoint;

struct Picture {
  double at;  // seconds
  int frame;  // the newest frame when it went out (-1: none yet)
  bool repeat;
};

// Runs a pacer of `rate` for `seconds` against frames arriving every 1/`sourceRate` s with a
// uniform jitter of ±`jitterMs`, none between `stallFrom` and `stallTo` seconds.
std::vector<Picture> simulate(int rate, double sourceRate, double jitterMs, double seconds,
                              double stallFrom = -1, double stallTo = -1) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> jitter(-jitterMs / 1000, jitterMs / 1000);
  std::vector<double> arrivals;
  for (int n = 0;; ++n) {
    const double t = 0.5 + n / sourceRate + jitter(random);
    if (t > seconds + 0.5) break;
    if (t >= stallFrom && t < stallTo) continue;
    arrivals.push_back(t);
  }
  std::sort(arrivals.begin(), arrivals.end());
  const TimePoint zero{};
  auto at = [&](double s) {
    return zero + std::chrono::duration_cast<FramePacer::Duration>(std::chrono::duration<double>(s));
  };
  auto seconds_ = [&](TimePoint t) { return std::chrono::duration<double>(t - zero).count(); };

  FramePacer pacer(rate);
  pacer.start(at(0.5));
  std::vector<Picture> pictures;
  int newest = -1;
  std::size_t next = 0;
  while (true) {
    const double tick = seconds_(pacer.nextTick());
    if (next < arrivals.size() && arrivals[next] <= tick) {
      newest = static_cast<int>(next);
      if (pacer.frameArrived(at(arrivals[next]))) pictures.push_back({arrivals[next], newest, false});
      ++next;
      continue;
    }
    if (tick > seconds + 0.5) break;
    const bool repeat = pacer.tick(pacer.nextTick());
    pictures.push_back({tick, newest, repeat});
  }
  // The first second settles the lock; count from there.
  std::vector<Picture> counted;
  for (const Picture& p : pictures)
    if (p.at >= 1.5) counted.push_back(p);
  return counted;
}

struct Figures {
  std::size_t pictures = 0, repeats = 0, framesShown = 0;
  double minInterval = 1e9, maxInterval = 0;
};

Figures figures(const std::vector<Picture>& pictures) {
  Figures f;
  f.pictures = pictures.size();
  std::vector<int> shown;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    if (pictures[i].repeat || (i > 0 && pictures[i].frame == pictures[i - 1].frame))
      ++f.repeats;
    else
      shown.push_back(pictures[i].frame);
    if (i > 0) {
      const double interval = pictures[i].at - pictures[i - 1].at;
      f.minInterval = std::min(f.minInterval, interval);
      f.maxInterval = std::max(f.maxInterval, interval);
    }
  }
  f.framesShown = shown.size();
  return f;
}

TEST(PluginPacer, ShowsEachFrameOnceWhenTheRatesMatch) {
  // 30 in, 30 out for 10 s (after a second to lock): 300 ± 2 pictures, at most 1 % repeats,
  // every interval within ±20 % of 33.3 ms; with no jitter and with ±5 ms of it.
  for (double jitter : {0.0, 5.0}) {
    const Figures f = figures(simulate(30, 30, jitter, 11));
    EXPECT_NEAR(double(f.pictures), 300, 2) << "jitter " << jitter;
    EXPECT_LE(f.repeats, 3u) << "jitter " << jitter;
    EXPECT_GE(f.minInterval, 0.8 / 30) << "jitter " << jitter;
    EXPECT_LE(f.maxInterval, 1.2 / 30) << "jitter " << jitter;
  }
}

TEST(PluginPacer, FollowsASourceClockThatRunsSlightlyFast) {
  // A source at 30.3 frames/s (a 33 ms timer) is still followed frame by frame.
  const Figures f = figures(simulate(30, 1000.0 / 33, 2, 11));
  EXPECT_NEAR(double(f.pictures), 303, 3);
  EXPECT_LE(f.repeats, 3u);
  EXPECT_LE(f.maxInterval, 1.2 / 30);
}

TEST(PluginPacer, RunsAtItsOwnRateForFasterAndSlowerSources) {
  // 60 in: every second frame, none repeated; 24 in: 30 pictures, every fourth frame twice.
  // Either way the pictures stay 33.3 ms apart.
  const Figures fast = figures(simulate(30, 60, 2, 11));
  EXPECT_NEAR(double(fast.pictures), 300, 2);
  EXPECT_EQ(fast.repeats, 0u);
  EXPECT_NEAR(double(fast.framesShown), 300, 2);
  const Figures slow = figures(simulate(30, 24, 2, 11));
  EXPECT_NEAR(double(slow.pictures), 300, 2);
  EXPECT_NEAR(double(slow.repeats), 60, 3);
  EXPECT_NEAR(double(slow.framesShown), 240, 3);
  for (const Figures& f : {fast, slow}) {
    EXPECT_GE(f.minInterval, 0.99 / 30);
    EXPECT_LE(f.maxInterval, 1.01 / 30);
  }
}

TEST(PluginPacer, RepeatsTheLastPictureAtTheRateWhileTheSourceStalls) {
  // Frames stop for two seconds: the last one goes out 30 times a second meanwhile, and the
  // first frame after the stall goes out as it arrives.
  const auto pictures = simulate(30, 30, 0, 8, 4.0, 6.0);
  const Figures f = figures(pictures);
  EXPECT_NEAR(double(f.pictures), 210, 3);
  EXPECT_NEAR(double(f.repeats), 60, 3);
  EXPECT_LE(f.maxInterval, 1.5 / 30);
}

}  // namespace
}  // namespace fw
