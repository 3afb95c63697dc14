#pragma once

// The clocks: the host's monotonic tick count, wall-clock nanoseconds, and the reference date.
// Free of Qt, so that command-line tools and the publisher library can use them.

#include <cstdint>
#include <functional>

namespace fw {

// Seconds since the reference date 2001-01-01 00:00:00 UTC, from the system clock.
double timeIntervalSinceReferenceDate();

// A source of reference-date seconds; timeIntervalSinceReferenceDate is the system's. Pieces
// that measure time take one at construction.
using ReferenceDateClock = std::function<double()>;

// The host's tick count: CLOCK_MONOTONIC in nanoseconds. Frame timestamps are in this unit.
std::uint64_t monotonicNanoseconds();

// The system clock (CLOCK_REALTIME) in nanoseconds since the Unix epoch: the clock file times
// are stamped with.
std::int64_t realtimeNanoseconds();

}  // namespace fw
