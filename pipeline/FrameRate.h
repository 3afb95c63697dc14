#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace fw {

// The frame-rate window's arithmetic, kept in 32-bit floats as the status display has always
// measured it.

// Seconds since the window opened: the difference of two reference-date readings, taken in
// double precision and then rounded to float.
inline float frameRateElapsed(double now, double windowStart) {
  return static_cast<float>(now - windowStart);
}

// The measured rate once the window closes, that is once strictly more than one second has
// passed: ceil(count / elapsed) in float. Nothing while the window stays open.
inline std::optional<std::uint64_t> frameRateMeasurement(std::uint64_t count, float elapsed) {
  if (!(elapsed > 1.0f)) return std::nullopt;
  const float rate = ceilf(static_cast<float>(count) / elapsed);
  return static_cast<std::uint64_t>(rate);
}

}  // namespace fw
