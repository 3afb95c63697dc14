/*
 * Each call reads a system clock afresh through one helper and folds its seconds and nanoseconds
 * into a single number.
 */
#include "platform/foundation/Clock.h"

#include <time.h>

namespace fw {

namespace {

// 2001-01-01T00:00:00Z as seconds since the Unix epoch.
constexpr double kReferenceDateUnixSeconds = 978307200.0;

timespec now(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts;
}

}  // namespace

double timeIntervalSinceReferenceDate() {
  const timespec ts = now(CLOCK_REALTIME);
  // 978307201 s and 500000000 ns give 1.5; times before 2001 come out negative.
  return static_cast<double>(ts.tv_sec) - kReferenceDateUnixSeconds + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Setting the wall clock does not make this jump, unlike realtimeNanoseconds(), so differences
// measure elapsed time.
std::uint64_t monotonicNanoseconds() {
  const timespec ts = now(CLOCK_MONOTONIC);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::int64_t realtimeNanoseconds() {
  const timespec ts = now(CLOCK_REALTIME);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000ll + static_cast<std::int64_t>(ts.tv_nsec);
}

}  // namespace fw
