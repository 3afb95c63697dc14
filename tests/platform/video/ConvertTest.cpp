// BGRA to 2vuy against a plain per-pixel reference of BT.601 limited range, as libyuv rounds it.

#include "platform/video/Convert.h"

#include "platform/video/ConversionPool.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

int lumaOf(int r, int g, int b) { return (66 * r + 129 * g + 25 * b + 0x1080) >> 8; }
int cbOf(int r, int g, int b) { return (112 * b - 74 * g - 38 * r + 0x8000) >> 8; }
int crOf(int r, int g, int b) { return (112 * r - 94 * g - 18 * b + 0x8000) >> 8; }

// One 2vuy row from one BGRA row: chroma of the rounded mean of each pair; an odd last pixel
// forms a group of its own whose unused Y'1 is 0.
std::vector<std::uint8_t> referenceRow(const std::uint8_t* bgra, int width) {
  std::vector<std::uint8_t> out;
  for (int x = 0; x < width; x += 2) {
    const std::uint8_t* p = bgra + x * 4;
    const bool pair = x + 1 < width;
    const std::uint8_t* q = pair ? p + 4 : p;
    const int r = (p[2] + q[2] + 1) >> 1, g = (p[1] + q[1] + 1) >> 1, b = (p[0] + q[0] + 1) >> 1;
    out.push_back(std::uint8_t(cbOf(r, g, b)));
    out.push_back(std::uint8_t(lumaOf(p[2], p[1], p[0])));
    out.push_back(std::uint8_t(crOf(r, g, b)));
    out.push_back(std::uint8_t(pair ? lumaOf(q[2], q[1], q[0]) : 0));
  }
  return out;
}

struct Colour {
  const char* name;
  std::uint8_t b, g, r;
  std::uint8_t cb, y, cr;
};

const Colour kSolidColours[] = {
    {"black", 0, 0, 0, 128, 16, 128},  {"white", 255, 255, 255, 128, 235, 128},
    {"red", 0, 0, 255, 90, 82, 239},   {"green", 0, 255, 0, 54, 144, 34},
    {"blue", 255, 0, 0, 239, 41, 110}, {"grey", 128, 128, 128, 128, 126, 128},
};

TEST(VideoConvert, SolidColoursGiveBT601LimitedRange) {
  for (const Colour& c : kSolidColours) {
    SCOPED_TRACE(c.name);
    const std::uint8_t src[8] = {c.b, c.g, c.r, 255, c.b, c.g, c.r, 255};
    std::uint8_t dst[4] = {};
    ASSERT_TRUE(fw::convertBGRAToUYVY(src, 8, dst, 4, 2, 1));
    EXPECT_EQ(dst[0], c.cb);
    EXPECT_EQ(dst[1], c.y);
    EXPECT_EQ(dst[2], c.cr);
    EXPECT_EQ(dst[3], c.y);
  }
}

// The way back, for looking at what a camera gets: the colours again, within rounding.
TEST(VideoConvert, UYVYToBGRAGivesTheColoursBack) {
  for (const Colour& c : kSolidColours) {
    SCOPED_TRACE(c.name);
    // Three pixels (an odd width) in two rows, strides padded, the padding checked untouched.
    const int width = 3, height = 2, srcStride = 8 + 4, dstStride = width * 4 + 8;
    std::vector<std::uint8_t> src(std::size_t(srcStride) * height, 0);
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = src.data() + y * srcStride;
      for (int group = 0; group < 2; ++group) {
        row[group * 4 + 0] = c.cb;
        row[group * 4 + 1] = c.y;
        row[group * 4 + 2] = c.cr;
        row[group * 4 + 3] = c.y;
      }
    }
    std::vector<std::uint8_t> dst(std::size_t(dstStride) * height, 0xEE);
    ASSERT_TRUE(fw::convertUYVYToBGRA(src.data(), srcStride, dst.data(), dstStride, width, height));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = dst.data() + y * dstStride + x * 4;
        // 8-bit chroma and libyuv's fixed-point rounding (its C path for the odd last pixel
        // rounds a little differently from its vector path).
        EXPECT_NEAR(p[0], c.b, 4) << x << "," << y;
        EXPECT_NEAR(p[1], c.g, 4) << x << "," << y;
        EXPECT_NEAR(p[2], c.r, 4) << x << "," << y;
        EXPECT_EQ(p[3], 255);
      }
      for (int i = width * 4; i < dstStride; ++i) EXPECT_EQ(dst[std::size_t(y * dstStride + i)], 0xEE);
    }
  }
  std::uint8_t src[16] = {}, dst[64] = {};
  EXPECT_FALSE(fw::convertUYVYToBGRA(src, 7, dst, 12, 3, 1));  // a source row is 8 bytes
  EXPECT_FALSE(fw::convertUYVYToBGRA(src, 8, dst, 11, 3, 1));  // a destination row is 12
  EXPECT_FALSE(fw::convertUYVYToBGRA(nullptr, 8, dst, 12, 3, 1));
  EXPECT_FALSE(fw::convertUYVYToBGRA(src, 8, dst, 12, 0, 1));
  EXPECT_TRUE(fw::convertUYVYToBGRA(src, 8, dst, 12, 3, 1));
}

// Random pictures of several widths (odd ones, ones below and above the SIMD block sizes) with
// padded strides: every written byte matches the reference, and the padding is not touched.
TEST(VideoConvert, MatchesReferenceForWidthsAndStrides) {
  struct Case {
    int width, height, srcPad, dstPad;
  };
  const Case cases[] = {{1, 1, 12, 12}, {2, 3, 0, 0},  {3, 2, 4, 10},  {7, 5, 0, 2},      {8, 4, 16, 0},
                        {33, 3, 0, 14}, {64, 2, 0, 0}, {100, 3, 0, 8}, {1001, 4, 12, 14}, {1920, 2, 0, 0}};
  std::mt19937 random(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const int srcStride = c.width * 4 + c.srcPad;
    const int dstRow = ((c.width + 1) / 2) * 4;
    const int dstStride = dstRow + c.dstPad;
    std::vector<std::uint8_t> src(std::size_t(srcStride) * c.height);
    for (auto& byte : src) byte = std::uint8_t(random());
    std::vector<std::uint8_t> dst(std::size_t(dstStride) * c.height, 0xEE);
    ASSERT_TRUE(fw::convertBGRAToUYVY(src.data(), srcStride, dst.data(), dstStride, c.width, c.height));
    for (int y = 0; y < c.height; ++y) {
      const std::vector<std::uint8_t> want = referenceRow(src.data() + y * srcStride, c.width);
      const std::vector<std::uint8_t> got(dst.begin() + y * dstStride, dst.begin() + y * dstStride + dstRow);
      ASSERT_EQ(got, want) << "row " << y;
      for (int i = dstRow; i < dstStride; ++i) ASSERT_EQ(dst[std::size_t(y * dstStride + i)], 0xEE);
    }
  }
}

// The picture one pass of the plain converter gives from a top-first, unmirrored copy of the
// source: what every orientation, pool and banding must reproduce byte for byte.
std::vector<std::uint8_t> plainPass(const std::vector<std::uint8_t>& topFirst, int width, int height,
                                    int dstStride) {
  std::vector<std::uint8_t> out(std::size_t(dstStride) * height, 0);
  EXPECT_TRUE(fw::convertBGRAToUYVY(topFirst.data(), width * 4, out.data(), dstStride, width, height));
  return out;
}

// Sources stored bottom row first (a negative stride) and mirrored, converted on pools of several
// sizes: the bytes of one plain pass over the same picture, for heights of one band and of many.
TEST(VideoConvert, OrientationsPoolsAndBandsGiveTheBytesOfOnePass) {
  struct Case {
    int width, height, srcPad;
  };
  const Case cases[] = {{1280, 723, 0}, {1001, 97, 12}, {7, 3, 4}, {1, 1, 0}, {3840, 70, 0}};
  std::mt19937 random(3);
  fw::ConversionPool one(1), two(2), four(4);
  for (const Case& c : cases) {
    const int rowBytes = c.width * 4, stride = rowBytes + c.srcPad;
    const int dstStride = (((c.width + 1) / 2) * 4 + 15) & ~15;
    // The picture top row first, unpadded; and as a publisher stores it: bottom row first, padded.
    std::vector<std::uint8_t> picture(std::size_t(rowBytes) * c.height);
    for (auto& byte : picture) byte = std::uint8_t(random());
    std::vector<std::uint8_t> mirrored(picture.size());
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        std::copy_n(&picture[std::size_t(y) * rowBytes + std::size_t(x) * 4], 4,
                    &mirrored[std::size_t(y) * rowBytes + std::size_t(c.width - 1 - x) * 4]);
      }
    }
    std::vector<std::uint8_t> stored(std::size_t(stride) * c.height, 0xCD);
    for (int y = 0; y < c.height; ++y) {
      std::copy_n(&picture[std::size_t(y) * rowBytes], rowBytes,
                  &stored[std::size_t(c.height - 1 - y) * stride]);
    }
    const std::uint8_t* top = stored.data() + std::size_t(c.height - 1) * stride;
    for (const bool mirror : {false, true}) {
      const std::vector<std::uint8_t> want =
          plainPass(mirror ? mirrored : picture, c.width, c.height, dstStride);
      for (fw::ConversionPool* pool : {static_cast<fw::ConversionPool*>(nullptr), &one, &two, &four}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (mirror ? " mirrored" : "") << ", "
                                        << (pool ? pool->threads() : 0) << " threads");
        std::vector<std::uint8_t> got(want.size(), 0);
        ASSERT_TRUE(fw::convertBGRAToUYVY(top, -stride, got.data(), dstStride, c.width, c.height,
                                          {.mirror = mirror, .pool = pool}));
        EXPECT_TRUE(got == want);
        // Top-first sources the same way, as the read-back gives them.
        std::fill(got.begin(), got.end(), 0);
        ASSERT_TRUE(fw::convertBGRAToUYVY(picture.data(), rowBytes, got.data(), dstStride, c.width, c.height,
                                          {.mirror = mirror, .pool = pool}));
        EXPECT_TRUE(got == want);
      }
    }
  }
}

// Many jobs in a row on one pool, from two threads taking turns: every piece runs exactly once
// per job, and the pool's threads are the same ones all along.
TEST(VideoConversionPool, RunsEveryPieceOncePerJob) {
  fw::ConversionPool pool(4);
  ASSERT_EQ(pool.threads(), 4);
  std::vector<int> runs(1000, 0);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  const auto job = [&] {
    for (int round = 0; round < 200; ++round) {
      std::vector<std::atomic<int>> seen(97);
      pool.run(97, 5, [&](int first, int n) {
        for (int i = first; i < first + n; ++i) ++seen[std::size_t(i)];
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      });
      for (const auto& count : seen) ASSERT_EQ(count.load(), 1);
    }
  };
  job();
  std::mutex turns;  // one run at a time, from either thread
  std::thread other([&] {
    std::lock_guard lock(turns);
    job();
  });
  {
    std::lock_guard lock(turns);
    job();
  }
  other.join();
  // The workers and the two callers at most: none made per job.
  EXPECT_LE(threads.size(), 5u);
  pool.run(0, 5, [](int, int) { FAIL() << "nothing to run"; });
}

TEST(VideoConvert, DefaultThreadsFollowTheCPUsThisProcessMayUse) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  const int cpus = CPU_COUNT(&all);
  EXPECT_EQ(fw::defaultConversionThreads(), std::min(cpus, 4));
  // Pinned to one CPU (as under taskset -c 0), bands would only queue behind each other.
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  EXPECT_EQ(fw::defaultConversionThreads(), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
}

TEST(VideoConvert, RefusesUnusableArguments) {
  std::uint8_t src[64] = {}, dst[64] = {};
  struct Case {
    const char* what;
    const std::uint8_t* src;
    int srcStride;
    std::uint8_t* dst;
    int dstStride, width, height;
    const char* says;  // in the error
  };
  const Case cases[] = {
      {"null source", nullptr, 16, dst, 8, 4, 1, "null buffer"},
      {"null destination", src, 16, nullptr, 8, 4, 1, "null buffer"},
      {"zero width", src, 16, dst, 8, 0, 1, "empty picture"},
      {"zero height", src, 16, dst, 8, 4, 0, "empty picture"},
      {"negative height", src, 16, dst, 8, 4, -1, "empty picture"},
      {"short source stride", src, 15, dst, 8, 4, 1, "stride shorter than a row"},
      {"short destination stride", src, 16, dst, 7, 4, 1, "stride shorter than a row"},
      {"odd width, short stride", src, 12, dst, 6, 3, 1, "stride shorter than a row"},
  };
  for (const Case& c : cases) {
    const fw::Status refused =
        fw::convertBGRAToUYVY(c.src, c.srcStride, c.dst, c.dstStride, c.width, c.height);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_NE(refused.error().message.find(c.says), std::string::npos)
        << c.what << ": " << refused.error().message;
    fw::ConversionPool pool(4);
    EXPECT_FALSE(fw::convertBGRAToUYVY(c.src, c.srcStride, c.dst, c.dstStride, c.width, c.height,
                                       {.mirror = true, .pool = &pool}))
        << c.what;
  }
  for (std::uint8_t byte : dst) EXPECT_EQ(byte, 0);
}

}  // namespace
