#include "sources/FramePool.h"

#include <gtest/gtest.h>

namespace fw {
namespace {

TEST(FramePool, ReusesBuffersOnceFramesAreLetGoAndOutlivesNothing) {
  std::shared_ptr<VideoFrame> kept;
  const std::uint8_t* first = nullptr;
  {
    FramePool pool(1);
    FramePool::Writable a = pool.take(64, 32);
    ASSERT_TRUE(a.frame);
    EXPECT_EQ(a.frame->stride, 256u);
    EXPECT_EQ(a.frame->pixels, a.pixels);
    first = a.pixels;
    a = {};
    // The buffer let go is the one handed out next; one still held is not.
    FramePool::Writable b = pool.take(64, 32);
    EXPECT_EQ(b.pixels, first);
    FramePool::Writable c = pool.take(64, 32);
    EXPECT_NE(c.pixels, first);
    // Another size gets a buffer of its own.
    FramePool::Writable d = pool.take(32, 64);
    EXPECT_NE(d.pixels, b.pixels);
    kept = b.frame;
    EXPECT_FALSE(pool.take(0, 10).frame);
    EXPECT_FALSE(pool.take(0x7fffffff, 0x7fffffff).frame);
  }
  // The pool is gone; the frame's bytes are still its own (ASan would see otherwise).
  std::fill(const_cast<std::uint8_t*>(kept->pixels), const_cast<std::uint8_t*>(kept->pixels) + 64 * 32 * 4,
            1);
  kept.reset();
}

}  // namespace
}  // namespace fw
