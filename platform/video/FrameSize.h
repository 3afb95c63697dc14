#pragma once

#include <cstdint>
#include <limits>

namespace fw {

// The size of a frame in pixels as two doubles, exactly as a publisher announced it: what a
// frame image reports and what the frame server sends. It need not be whole; whoever needs whole
// pixels truncates toward zero.
struct FrameSize {
  double width = 0.0;
  double height = 0.0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// Truncates a size read from a frame toward zero; values outside the unsigned 64-bit range
// (NaN, negative, huge) saturate instead of being undefined.
inline std::uint64_t truncateToUInt64(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace fw
