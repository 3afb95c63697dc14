#pragma once

#include <cstdint>
#include <functional>

namespace fw {

// Seconds since the reference date 2001-01-01 00:00:00 UTC, from the system clock.
double timeIntervalSinceReferenceDate();

// The host's tick count: CLOCK_MONOTONIC in nanoseconds.
std::uint64_t machAbsoluteTime();

// Tests drive the reference-date clock; an empty function restores the system clock.
void setReferenceDateClockForTesting(std::function<double()> clock);

}  // namespace fw
