/*
 * Drives LogThrottle with a clock moved by hand, so intervals end without any sleeping. admit
 * tells whether a line may be written and how many of its kind were held back before it;
 * takeHeldBack collects the counts of kinds that fell silent. A count handed out by either one is
 * not given again.
 */
#include "platform/foundation/LogThrottle.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace fw {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  // The function points back at this object, so the clock must outlive the throttle; the tests
  // declare it first for that.
  LogThrottle::Clock function() {
    return [this] { return now; };
  }
};

TEST(LogThrottle, WritesABurstThenCountsUntilTheIntervalEnds) {
  FakeClock clock;
  LogThrottle throttle(3, 5s, clock.function());
  int written = 0;
  for (int i = 0; i < 1000; ++i) {
    const auto a = throttle.admit("garbage");
    written += a.write;
    EXPECT_EQ(a.heldBack, 0u);
  }
  EXPECT_EQ(written, 3);
  // Another kind has a budget of its own.
  EXPECT_TRUE(throttle.admit("other").write);

  clock.now += 5s;
  const auto next = throttle.admit("garbage");
  EXPECT_TRUE(next.write);
  // 1000 calls less the 3 written leave 997.
  EXPECT_EQ(next.heldBack, 997u);
  // The count is given out once.
  EXPECT_EQ(throttle.admit("garbage").heldBack, 0u);
}

TEST(LogThrottle, ABurstThatStopsIsStillCounted) {
  FakeClock clock;
  LogThrottle throttle(1, 2s, clock.function());
  for (int i = 0; i < 10; ++i) (void)throttle.admit("a");
  (void)throttle.admit("b");
  EXPECT_TRUE(throttle.takeHeldBack().empty());  // interval not over yet
  clock.now += 2s;
  const auto held = throttle.takeHeldBack();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].key, "a");
  EXPECT_EQ(held[0].count, 9u);
  EXPECT_TRUE(throttle.takeHeldBack().empty());
  // A forgotten kind starts afresh.
  const auto again = throttle.admit("a");
  EXPECT_TRUE(again.write);
  EXPECT_EQ(again.heldBack, 0u);
}

TEST(LogThrottle, ManyKindsCannotGrowItAndLoseNoCount) {
  FakeClock clock;
  LogThrottle throttle(1, 5s, clock.function(), 4);
  for (int i = 0; i < 3; ++i) (void)throttle.admit("first");
  for (int k = 0; k < 100; ++k) {
    // All 100 steps add up to 0.1 s of the 5 s interval, so "first" is reported because the limit
    // of 4 kinds pushed it out, not because its time was over.
    clock.now += 1ms;
    (void)throttle.admit("kind" + std::to_string(k));
  }
  const auto held = throttle.takeHeldBack();
  const auto first = std::find_if(held.begin(), held.end(), [](const auto& h) { return h.key == "first"; });
  ASSERT_NE(first, held.end());
  EXPECT_EQ(first->count, 2u);
}

}  // namespace
}  // namespace fw
