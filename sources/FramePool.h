#pragma once

// Buffers for the frames of one source, reused once nobody holds a frame any more, so that a
// source of 1080p pictures does not map and fault in 8 MB for each one.

#include "sources/VideoSource.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace fw {

class FramePool {
 public:
  // Keeps at most `spare` buffers that nobody uses; more are freed as they come back.
  explicit FramePool(std::size_t spare = 4);
  ~FramePool();
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // A frame of width x height with a stride of width * 4 whose pixels the caller fills before
  // handing it out (the const in VideoFrame holds from then on). Buffers outlive the pool when
  // frames do. Null for a size <= 0 or one whose bytes do not fit in memory. Any thread.
  struct Writable {
    std::shared_ptr<VideoFrame> frame;
    std::uint8_t* pixels = nullptr;
  };
  Writable take(int width, int height);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace fw
