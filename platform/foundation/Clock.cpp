#include "platform/foundation/Clock.h"

#include <time.h>

namespace fw {

namespace {

// 2001-01-01T00:00:00Z as seconds since the Unix epoch.
constexpr double kReferenceDateUnixSeconds = 978307200.0;

}  // namespace

double timeIntervalSinceReferenceDate() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) - kReferenceDateUnixSeconds + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::uint64_t machAbsoluteTime() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace fw
