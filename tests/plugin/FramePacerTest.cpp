// The camera's pacing on simulated time: sources at several rates, with jitter and stalls,
// against a 30 pictures/s camera.

#include "plugin/FramePacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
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
  double waited = 0;  // since that frame arrived, the first time it goes out
};

// Runs a pacer of `rate` against frames arriving at `arrivals` (seconds, from 0.5 on) until
// `seconds` + 0.5, as the camera drives it: a frame that would replace a picture still waiting
// for its tick lets that picture go out first. The pictures from `countFrom` seconds on.
std::vector<Picture> run(int rate, std::vector<double> arrivals, double seconds, double countFrom = 1.5) {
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
      const TimePoint now = at(arrivals[next]);
      if (pacer.pictureBeforeFrame(now)) pictures.push_back({arrivals[next], newest, false});
      newest = static_cast<int>(next);
      if (pacer.frameArrived(now)) pictures.push_back({arrivals[next], newest, false});
      ++next;
      continue;
    }
    if (tick > seconds + 0.5) break;
    const bool repeat = pacer.tick(pacer.nextTick());
    pictures.push_back({tick, newest, repeat});
  }
  for (Picture& p : pictures)
    if (p.frame >= 0) p.waited = p.at - arrivals[std::size_t(p.frame)];
  // By default the first second settles the lock, and counting starts after it.
  std::vector<Picture> counted;
  for (const Picture& p : pictures)
    if (p.at >= countFrom) counted.push_back(p);
  return counted;
}

// Frames every 1/`sourceRate` s with a uniform jitter of ±`jitterMs`, none between `stallFrom`
// and `stallTo` seconds.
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
  return run(rate, std::move(arrivals), seconds);
}

struct Figures {
  std::size_t pictures = 0, repeats = 0, framesShown = 0;
  std::size_t lost = 0;    // frames between the first and the last shown that never went out
  double longestWait = 0;  // from a frame's arrival to its picture
  double minInterval = 1e9, maxInterval = 0;
};

Figures figures(const std::vector<Picture>& pictures) {
  Figures f;
  f.pictures = pictures.size();
  std::vector<int> shown;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    if (pictures[i].repeat || (i > 0 && pictures[i].frame == pictures[i - 1].frame))
      ++f.repeats;
    else {
      shown.push_back(pictures[i].frame);
      f.longestWait = std::max(f.longestWait, pictures[i].waited);
    }
    if (i > 0) {
      const double interval = pictures[i].at - pictures[i - 1].at;
      f.minInterval = std::min(f.minInterval, interval);
      f.maxInterval = std::max(f.maxInterval, interval);
    }
  }
  f.framesShown = shown.size();
  for (std::size_t i = 1; i < shown.size(); ++i)
    if (shown[i] > shown[i - 1] + 1) f.lost += std::size_t(shown[i] - shown[i - 1] - 1);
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

namespace fw {
namespace {

// How frames reach a camera on a busy machine: late, early, in pairs. The arrivals of frame n
// of a source at `sourceRate`, 0.5 s on.
struct ArrivalCase {
  const char* name;
  int rate;                                                                  // the camera's
  double sourceRate;                                                         // no faster than the camera's
  std::function<double(int n, double period, std::mt19937& random)> offset;  // in seconds
};

void PrintTo(const ArrivalCase& c, std::ostream* os) { *os << c.name; }

class PluginPacerArrivals : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(PluginPacerArrivals, ShowEveryFrameOnceWhenTheSourceIsNoFasterThanTheCamera) {
  const ArrivalCase c = GetParam();
  std::mt19937 random(11);
  const double period = 1 / c.sourceRate;
  std::vector<double> arrivals;
  for (int n = 0; 0.5 + n * period <= 10.5; ++n)
    arrivals.push_back(std::max(0.5, 0.5 + n * period + c.offset(n, period, random)));
  const Figures f = figures(run(c.rate, arrivals, 10));
  EXPECT_EQ(f.lost, 0u);
  // From 1.5 s on, all frames but those of the last tick or two.
  EXPECT_GE(double(f.framesShown), 9 * c.sourceRate - 2);
  EXPECT_LE(f.maxInterval, 1.6 / c.rate) << "no picture comes later than its tick and a little";
  EXPECT_LE(f.longestWait, 1.1 / c.rate) << "no frame waits much more than one tick";
}

double uniform(std::mt19937& random, double range) {
  return std::uniform_real_distribution<double>(-range, range)(random);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PluginPacerArrivals,
    ::testing::Values(
        ArrivalCase{"Same30Jitter8ms", 30, 30,
                    [](int, double, std::mt19937& r) { return uniform(r, 0.008); }},
        ArrivalCase{"Same60Jitter5ms", 60, 60,
                    [](int, double, std::mt19937& r) { return uniform(r, 0.005); }},
        ArrivalCase{"Same60Jitter7ms", 60, 60,
                    [](int, double, std::mt19937& r) { return uniform(r, 0.007); }},
        // Every seventh frame 40 % of a period late, the next one on time.
        ArrivalCase{
            "Same60LateSpikes", 60, 60,
            [](int n, double p, std::mt19937& r) { return (n % 7 == 0 ? 0.4 * p : 0) + uniform(r, 0.001); }},
        // A late frame and an early one fall between the same two ticks.
        ArrivalCase{"Same60LateThenEarly", 60, 60,
                    [](int n, double p, std::mt19937&) {
                      return n % 5 == 1 ? 0.3 * p : n % 5 == 2 ? -0.3 * p : 0;
                    }},
        // Frames delivered two at a time, a millisecond apart.
        ArrivalCase{"Same30InPairs", 30, 30,
                    [](int n, double p, std::mt19937&) { return n % 2 == 0 ? p - 0.001 : 0; }},
        ArrivalCase{"SlightlyFast30", 30, 1000.0 / 33,
                    [](int, double, std::mt19937& r) { return uniform(r, 0.006); }},
        ArrivalCase{"NtscIn30", 30, 30000.0 / 1001,
                    [](int, double, std::mt19937& r) { return uniform(r, 0.006); }},
        ArrivalCase{"Slower24In30", 30, 24, [](int, double, std::mt19937& r) { return uniform(r, 0.008); }},
        ArrivalCase{"Slower50In60", 60, 50, [](int, double, std::mt19937& r) { return uniform(r, 0.006); }},
        // Once a second the camera's reading stalls for two periods, and the two frames it
        // missed come together just before the next one.
        ArrivalCase{"Same60PairAfterAStall", 60, 60,
                    [](int n, double p,
                       std::mt19937&) { return n % 60 == 30   ? 1.95 * p
                                               : n % 60 == 31 ? 0.96 * p
                                                              : 0; }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PluginPacer, ShowsEveryFrameFromTheFirstOnWhenTheCameraStartsBehindTwoFrames) {
  // A camera that starts finds two frames waiting (a millisecond apart), then they come at its
  // rate with ±3 ms of jitter: none of them is lost while its rate is not known yet.
  std::mt19937 random(5);
  std::vector<double> arrivals{0.5, 0.501};
  for (int n = 2; n < 120; ++n) arrivals.push_back(0.5 + n / 60.0 + uniform(random, 0.003));
  const Figures f = figures(run(60, arrivals, 2.5, 0));
  EXPECT_EQ(f.lost, 0u);
  EXPECT_GE(f.framesShown, 119u);
}

}  // namespace
}  // namespace fw
