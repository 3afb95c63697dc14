#pragma once

#include <cstdint>
#include <functional>

namespace fw {

// Seconds since the reference date 2001-01-01 00:00:00 UTC, from the system clock.
double timeIntervalSinceReferenceDate();

// A source of reference-date seconds; timeIntervalSinceReferenceDate is the system's. Pieces
// that measure time take one at construction.
using ReferenceDateClock = std::function<double()>;

// The host's tick count: CLOCK_MONOTONIC in nanoseconds.
std::uint64_t machAbsoluteTime();

}  // namespace fw
