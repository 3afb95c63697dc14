#pragma once

namespace fw {

// The size of a frame in pixels as two doubles, exactly as a publisher announced it: what a
// frame image reports and what the frame server sends. It need not be whole; whoever needs whole
// pixels truncates toward zero.
struct FrameSize {
  double width = 0.0;
  double height = 0.0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

}  // namespace fw
