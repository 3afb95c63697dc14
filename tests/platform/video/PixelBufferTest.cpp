/*
 * Checks how pixel buffers are made over memory the test owns, and how a transfer session moves a
 * picture from one buffer to another. Creation is tried with good and bad sizes, formats and row
 * lengths, and its error text is compared. Transfers then read from one byte vector and write into
 * another, so the tests look at the destination bytes directly, padding included. A session works
 * with or without a ConversionPool and refuses work once invalidated.
 */
#include "platform/video/PixelBuffer.h"

#include "platform/video/ConversionPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using fw::PixelBuffer;
using fw::PixelTransferSession;

TEST(VideoPixelBuffer, CreationChecksItsArguments) {
  std::uint8_t memory[64];
  constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max();
  struct Case {
    const char* what;
    std::size_t width, height;
    fw::PixelFormat format;
    void* base;
    std::size_t rowBytes;
    const char* error;  // a fragment of the error, or null when creation succeeds
  };
  // A 2vuy row is counted in groups of two pixels and four bytes: width 3 needs two groups, so 8
  // bytes pass and 6 fail. The two huge cases wrap around in std::size_t, (max / 2) * 4 for the
  // row and (max / 8) * 16 for the whole extent, so they must be refused from the numbers alone.
  const Case cases[] = {
      {"BGRA exact rows", 4, 2, fw::kPixelFormat_32BGRA, memory, 16, nullptr},
      {"2vuy odd width, whole group", 3, 1, fw::kPixelFormat_422YpCbCr8, memory, 8, nullptr},
      {"zero width", 0, 2, fw::kPixelFormat_32BGRA, memory, 16, "width and a height"},
      {"zero height", 4, 0, fw::kPixelFormat_32BGRA, memory, 16, "width and a height"},
      {"no memory", 4, 2, fw::kPixelFormat_32BGRA, nullptr, 16, "needs memory"},
      {"BGRA rows too short", 4, 2, fw::kPixelFormat_32BGRA, memory, 15, "row bytes shorter"},
      {"2vuy odd width, half group", 3, 1, fw::kPixelFormat_422YpCbCr8, memory, 6, "row bytes shorter"},
      {"unknown format", 4, 2, fw::fourCharCode('N', 'V', '1', '2'), memory, 16, "unknown pixel format"},
      {"row length overflows", kHuge / 2, 1, fw::kPixelFormat_32BGRA, memory, kHuge, "does not fit"},
      {"extent overflows", 4, kHuge / 8, fw::kPixelFormat_32BGRA, memory, 16, "does not fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fw::Expected<PixelBuffer> buffer =
        PixelBuffer::createWithBytes(c.width, c.height, c.format, c.base, c.rowBytes);
    // Stops the test on a mismatch, because error() below may be read only when there is no value.
    ASSERT_EQ(buffer.has_value(), c.error == nullptr);
    if (c.error) {
      EXPECT_NE(buffer.error().message.find(c.error), std::string::npos) << buffer.error().message;
    }
  }
}

TEST(VideoPixelTransferSession, ConvertsIntoTheDestinationsMemory) {
  // Both strides exceed the packed rows (5 * 4 = 20 bytes of BGRA, three pairs or 12 bytes of
  // 2vuy), so a conversion that ignored them would fail.
  const std::size_t width = 5, height = 3, srcRow = 32, dstRow = 16;
  std::vector<std::uint8_t> bgra(srcRow * height, 0);  // black, alpha 0: alpha plays no part
  std::vector<std::uint8_t> yuv(dstRow * height, 0xEE);
  auto src = PixelBuffer::createWithBytes(width, height, fw::kPixelFormat_32BGRA, bgra.data(), srcRow);
  auto dst = PixelBuffer::createWithBytes(width, height, fw::kPixelFormat_422YpCbCr8, yuv.data(), dstRow);
  ASSERT_TRUE(src && dst);
  PixelTransferSession session;
  ASSERT_TRUE(session.transferImage(*src, *dst));
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = yuv.data() + y * dstRow;
    const std::vector<std::uint8_t> got(row, row + dstRow);
    // Black is luma 16 with chroma 128, stored as Cb Y Cr Y. The fifth pixel has no partner, so
    // the second luma of its pair is 0, and the four padding bytes keep 0xEE.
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
  ASSERT_TRUE(bgra4x4 && yuv4x3 && yuv4x4 && bgraOut);
  // Declared before the session, which is given its address, so the pool is destroyed after it.
  fw::ConversionPool pool(3);
  PixelTransferSession session(&pool);

  // The refusals come first: all three destinations lie over `b`, and the check that it is still
  // 0xEE throughout would fail after a successful transfer.
  EXPECT_FALSE(session.transferImage(*bgra4x4, *yuv4x3));
  EXPECT_FALSE(session.transferImage(*yuv4x4, *bgraOut));
  EXPECT_EQ(b, std::vector<std::uint8_t>(b.size(), 0xEE)) << "a refused transfer writes nothing";
  EXPECT_TRUE(session.transferImage(*bgra4x4, *bgraOut));
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 64), std::vector<std::uint8_t>(64, 0));

  session.invalidate();
  EXPECT_FALSE(session.isValid());
  // Sizes and formats fit here, which leaves the invalidated session as the reason to refuse.
  const fw::Status refused = session.transferImage(*bgra4x4, *yuv4x4);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("invalidated"), std::string::npos);
}

}  // namespace
