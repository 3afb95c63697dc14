#pragma once

// Catches what a source hands out, for a test to wait for and look at.

#include "sources/VideoSource.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

namespace fw::test {

class FrameCollector {
 public:
  SourceHandlers handlers() {
    return {[this](std::shared_ptr<const VideoFrame> frame) {
              std::lock_guard lock(mutex_);
              ++count_;
              last_ = std::move(frame);
              changed_.notify_all();
            },
            [this](const std::string& problem) {
              std::lock_guard lock(mutex_);
              problems_ += (problems_.empty() ? "" : "\n") + problem;
              changed_.notify_all();
            }};
  }
  // The next frame after those seen so far, within `timeout`.
  std::shared_ptr<const VideoFrame> waitForFrame(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const std::uint64_t before = count_;
    changed_.wait_for(lock, timeout, [&] { return count_ > before; });
    return count_ > before ? last_ : nullptr;
  }
  // Waits until `n` frames have come in all.
  bool waitForCount(std::uint64_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count_ >= n; });
  }
  std::uint64_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  std::string problems() {
    std::lock_guard lock(mutex_);
    return problems_;
  }
  bool waitForProblem(std::chrono::milliseconds timeout) {
    return waitUntil([&] { return !problems().empty(); }, timeout);
  }
  std::shared_ptr<const VideoFrame> last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t count_ = 0;
  std::shared_ptr<const VideoFrame> last_;
  std::string problems_;
};

// The colour at (x, y) of a frame, as 0xRRGGBB.
inline unsigned rgbAt(const VideoFrame& frame, int x, int y) {
  const std::uint8_t* p =
      frame.pixels + static_cast<std::size_t>(y) * frame.stride + static_cast<std::size_t>(x) * 4;
  return (unsigned{p[2]} << 16) | (unsigned{p[1]} << 8) | p[0];
}

// Whether each component of two 0xRRGGBB colours differs by at most `tolerance`.
inline bool near(unsigned a, unsigned b, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

}  // namespace fw::test
