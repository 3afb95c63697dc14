#include "platform/video/PixelBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using fw::PixelBuffer;
using fw::PixelTransferSession;
using fw::VideoStatus;

TEST(VideoPixelBuffer, CreationChecksItsArguments) {
  std::uint8_t memory[64];
  constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max();
  struct Case {
    const char* what;
    std::size_t width, height;
    fw::PixelFormat format;
    void* base;
    std::size_t rowBytes;
    VideoStatus want;
  };
  const Case cases[] = {
      {"BGRA exact rows", 4, 2, fw::kPixelFormat_32BGRA, memory, 16, VideoStatus::Success},
      {"2vuy odd width, whole group", 3, 1, fw::kPixelFormat_422YpCbCr8, memory, 8, VideoStatus::Success},
      {"zero width", 0, 2, fw::kPixelFormat_32BGRA, memory, 16, VideoStatus::InvalidArgument},
      {"zero height", 4, 0, fw::kPixelFormat_32BGRA, memory, 16, VideoStatus::InvalidArgument},
      {"no memory", 4, 2, fw::kPixelFormat_32BGRA, nullptr, 16, VideoStatus::InvalidArgument},
      {"BGRA rows too short", 4, 2, fw::kPixelFormat_32BGRA, memory, 15, VideoStatus::InvalidRowBytes},
      {"2vuy odd width, half group", 3, 1, fw::kPixelFormat_422YpCbCr8, memory, 6,
       VideoStatus::InvalidRowBytes},
      {"unknown format", 4, 2, fw::fourCharCode('N', 'V', '1', '2'), memory, 16,
       VideoStatus::InvalidPixelFormat},
      {"row length overflows", kHuge / 2, 1, fw::kPixelFormat_32BGRA, memory, kHuge,
       VideoStatus::InvalidArgument},
      {"extent overflows", 4, kHuge / 8, fw::kPixelFormat_32BGRA, memory, 16, VideoStatus::InvalidArgument},
  };
  for (const Case& c : cases) {
    VideoStatus status = VideoStatus::InvalidSession;
    auto buffer = PixelBuffer::createWithBytes(c.width, c.height, c.format, c.base, c.rowBytes, &status);
    EXPECT_EQ(status, c.want) << c.what;
    EXPECT_EQ(buffer != nullptr, c.want == VideoStatus::Success) << c.what;
  }
}

TEST(VideoPixelTransferSession, ConvertsIntoTheDestinationsMemory) {
  const std::size_t width = 5, height = 3, srcRow = 32, dstRow = 16;
  std::vector<std::uint8_t> bgra(srcRow * height, 0);  // black, alpha 0: alpha plays no part
  std::vector<std::uint8_t> yuv(dstRow * height, 0xEE);
  auto src = PixelBuffer::createWithBytes(width, height, fw::kPixelFormat_32BGRA, bgra.data(), srcRow);
  auto dst = PixelBuffer::createWithBytes(width, height, fw::kPixelFormat_422YpCbCr8, yuv.data(), dstRow);
  auto session = PixelTransferSession::create();
  ASSERT_TRUE(src && dst && session);
  ASSERT_EQ(session->transferImage(*src, *dst), VideoStatus::Success);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = yuv.data() + y * dstRow;
    const std::vector<std::uint8_t> got(row, row + dstRow);
    const std::vector<std::uint8_t> want = {128, 16, 128, 16, 128,  16,   128,  16,
                                            128, 16, 128, 0,  0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(got, want) << "row " << y;
  }
}

TEST(VideoPixelTransferSession, RefusesMismatchesAndWorksUntilInvalidated) {
  std::vector<std::uint8_t> a(64 * 4, 0), b(64 * 4, 0xEE);
  auto bgra4x4 = PixelBuffer::createWithBytes(4, 4, fw::kPixelFormat_32BGRA, a.data(), 16);
  auto yuv4x3 = PixelBuffer::createWithBytes(4, 3, fw::kPixelFormat_422YpCbCr8, b.data(), 8);
  auto yuv4x4 = PixelBuffer::createWithBytes(4, 4, fw::kPixelFormat_422YpCbCr8, b.data(), 8);
  auto bgraOut = PixelBuffer::createWithBytes(4, 4, fw::kPixelFormat_32BGRA, b.data(), 16);
  auto session = PixelTransferSession::create();
  ASSERT_TRUE(bgra4x4 && yuv4x3 && yuv4x4 && bgraOut && session);

  EXPECT_EQ(session->transferImage(*bgra4x4, *yuv4x3), VideoStatus::InvalidSize);
  EXPECT_EQ(session->transferImage(*yuv4x4, *bgraOut), VideoStatus::Unsupported);
  EXPECT_EQ(b, std::vector<std::uint8_t>(b.size(), 0xEE)) << "a refused transfer writes nothing";
  EXPECT_EQ(session->transferImage(*bgra4x4, *bgraOut), VideoStatus::Success);
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 64), std::vector<std::uint8_t>(64, 0));

  session->invalidate();
  EXPECT_FALSE(session->isValid());
  EXPECT_EQ(session->transferImage(*bgra4x4, *yuv4x4), VideoStatus::InvalidSession);
}

TEST(VideoPixelTransferSession, CreationHooksForceFailures) {
  std::uint8_t memory[16];
  PixelBuffer::setCreateHookForTesting([](fw::PixelFormat format) {
    return format == fw::kPixelFormat_422YpCbCr8 ? VideoStatus::InvalidArgument : VideoStatus::Success;
  });
  EXPECT_TRUE(PixelBuffer::createWithBytes(1, 1, fw::kPixelFormat_32BGRA, memory, 16));
  EXPECT_FALSE(PixelBuffer::createWithBytes(1, 1, fw::kPixelFormat_422YpCbCr8, memory, 16));
  PixelBuffer::setCreateHookForTesting({});
  EXPECT_TRUE(PixelBuffer::createWithBytes(1, 1, fw::kPixelFormat_422YpCbCr8, memory, 16));

  PixelTransferSession::setCreateHookForTesting([] { return VideoStatus::Unsupported; });
  VideoStatus status = VideoStatus::Success;
  EXPECT_FALSE(PixelTransferSession::create(&status));
  EXPECT_EQ(status, VideoStatus::Unsupported);
  PixelTransferSession::setCreateHookForTesting({});
  EXPECT_TRUE(PixelTransferSession::create());
}

}  // namespace
