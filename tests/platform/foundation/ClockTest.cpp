/*
 * Compares the reference-date clock with time(), the nanosecond clock with a real sleep, and the
 * system log with captured lines.
 */
#include "platform/foundation/Clock.h"
#include "platform/foundation/SystemLog.h"
#include "tests/support/TestSupport.h"

#include <QStringList>

#include <ctime>

#include <gtest/gtest.h>

namespace fw {
namespace {

TEST(Clock, ReferenceDateIsTheStartOf2001) {
  const double unixNow = static_cast<double>(std::time(nullptr));
  // 978307200 is the Unix time of 1 January 2001, 00:00 UTC; the 2 s of slack cover the fraction
  // that time() drops.
  EXPECT_NEAR(timeIntervalSinceReferenceDate(), unixNow - 978307200.0, 2.0);
}

TEST(Clock, TicksAreMonotonicNanoseconds) {
  const auto a = monotonicNanoseconds();
  timespec pause{0, 2000000};
  nanosleep(&pause, nullptr);
  const auto b = monotonicNanoseconds();
  EXPECT_GE(b - a, 2000000u);
  EXPECT_LT(b - a, 2000000000u);
}

TEST(SystemLog, LinesReachStandardErrorWithoutTheirNewline) {
  test::LogCapture log;
  systemLog("OpenGL Error 0502\n");
  systemLog("%s %n are not formats");
  EXPECT_EQ(log.lines(), QStringList({"OpenGL Error 0502", "%s %n are not formats"}));
}

}  // namespace
}  // namespace fw
