/*
 * Checks the geometry and the bytes of scaling a UYVY picture into a larger or smaller 4:2:2
 * target. letterboxRect gives the place of the picture, fillBlack paints a background, and
 * FrameScaler::scaleInto produces the complete target with bars around the picture. The helpers
 * build a source from a colour function and read single pixels back, so expected values can be
 * stated per pixel. Chroma is shared by two pixels, which is why even widths and whole pairs
 * matter throughout.
 */
#include "platform/video/Scale.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace fw {
namespace {

// Members stand in Y, Cb, Cr order, which the brace initialisers below rely on; it is not the byte
// order of either layout.
struct Yuv {
  std::uint8_t y, cb, cr;
};

// A UYVY picture, rows back to back, filled by `colour(x, y)`; chroma taken from the even pixel.
template <typename F>
std::vector<std::uint8_t> uyvyPicture(int width, int height, F colour) {
  // Two bytes per pixel, also for an odd width: a 641-pixel row takes 1282 bytes and its last
  // column stays zero, since the loop fills whole pairs only.
  std::vector<std::uint8_t> p(static_cast<std::size_t>(width) * height * 2);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x + 1 < width; x += 2) {
      std::uint8_t* q = &p[(static_cast<std::size_t>(y) * width + x) * 2];
      const Yuv a = colour(x, y), b = colour(x + 1, y);
      q[0] = a.cb, q[1] = a.y, q[2] = a.cr, q[3] = b.y;
    }
  return p;
}

// Reads pixel (x, y) of a YUYV picture.
Yuv yuyvAt(const std::vector<std::uint8_t>& p, std::size_t stride, int x, int y) {
  // Four bytes hold Y0 Cb Y1 Cr for two pixels. For x = 5 the pair starts at byte 8 of the row and
  // the luma is its byte 2, that is byte 10.
  const std::uint8_t* pair = &p[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x / 2) * 4];
  return {pair[(x & 1) ? 2 : 0], pair[1], pair[3]};
}

TEST(PluginScale, LetterboxRectangles) {
  // The side that limits the scale fills the target and the other is rounded down. For 720x1280
  // the width is 720 * 720 / 1280 = 405, made 404, and x is (1280 - 404) / 2 = 438. The left edge
  // must be even too: a picture 2 wide would start at 639 and is moved to 638.
  struct Case {
    int sw, sh, dw, dh;
    PictureRect expected;
  } cases[] = {
      {1920, 1080, 1280, 720, {0, 0, 1280, 720}},   // same aspect
      {1280, 720, 1280, 720, {0, 0, 1280, 720}},    // same size
      {640, 480, 1280, 720, {160, 0, 960, 720}},    // 4:3 into 16:9: bars left and right
      {720, 1280, 1280, 720, {438, 0, 404, 720}},   // portrait; width 405 made even
      {1280, 100, 1280, 720, {0, 310, 1280, 100}},  // wide strip: bars above and below
      {1, 1, 1280, 720, {280, 0, 720, 720}},        // tiny square scaled up
      {100000, 1, 1280, 720, {0, 359, 1280, 1}},    // never less than one row
      {1, 100000, 1280, 720, {638, 0, 2, 720}},     // never less than one pair
      {0, 720, 1280, 720, {}},                      // empty source
      {1280, 720, 0, 0, {}},                        // empty destination
  };
  for (const Case& c : cases) {
    EXPECT_EQ(letterboxRect(c.sw, c.sh, c.dw, c.dh), c.expected)
        << c.sw << "x" << c.sh << " into " << c.dw << "x" << c.dh;
  }
}

TEST(PluginScale, FillBlackInBothByteOrders) {
  std::vector<std::uint8_t> p(8 * 2, 0xEE);
  fillBlack(p.data(), 8, kPixelFormat_422YpCbCr8_yuvs, 4, 2);
  EXPECT_EQ(
      p, (std::vector<std::uint8_t>{16, 128, 16, 128, 16, 128, 16, 128, 16, 128, 16, 128, 16, 128, 16, 128}));
  // Writes four bytes over the earlier fill; bytes 4 and 5 must still hold the 16, 128 of the YUYV
  // pass.
  fillBlack(p.data(), 8, kPixelFormat_422YpCbCr8, 2, 1);  // only the first pair
  EXPECT_EQ((std::vector<std::uint8_t>(p.begin(), p.begin() + 6)),
            (std::vector<std::uint8_t>{128, 16, 128, 16, 16, 128}));
}

TEST(PluginScale, SameSizeSwapsToYuyvOrCopiesWithStrides) {
  // 4 x 2 UYVY, every byte distinct, into a destination with padded rows.
  std::vector<std::uint8_t> src(16);
  // Distinct values make any misplaced byte visible in the comparison.
  for (int i = 0; i < 16; ++i) src[i] = static_cast<std::uint8_t>(i + 1);
  FrameScaler scaler;
  std::vector<std::uint8_t> dst(2 * 12, 0xEE);
  // Going from UYVY to YUYV swaps the bytes of each couple, 1 2 to 2 1. Each row carries 8 bytes
  // of picture, and the last 4 of its 12 must stay 0xEE.
  ASSERT_TRUE(scaler.scaleInto(src.data(), 8, 4, 2, dst.data(), 12, kPixelFormat_422YpCbCr8_yuvs, 4, 2));
  EXPECT_EQ(dst, (std::vector<std::uint8_t>{2,  1, 4,  3,  6,  5,  8,  7,  0xEE, 0xEE, 0xEE, 0xEE,
                                            10, 9, 12, 11, 14, 13, 16, 15, 0xEE, 0xEE, 0xEE, 0xEE}));
  // Wipes the first result, so the copy below has to write every picture byte itself.
  std::fill(dst.begin(), dst.end(), 0xEE);
  ASSERT_TRUE(scaler.scaleInto(src.data(), 8, 4, 2, dst.data(), 12, kPixelFormat_422YpCbCr8, 4, 2));
  EXPECT_EQ(dst, (std::vector<std::uint8_t>{1, 2,  3,  4,  5,  6,  7,  8,  0xEE, 0xEE, 0xEE, 0xEE,
                                            9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(PluginScale, LetterboxedPictureHasBlackBarsAndTheFrameInside) {
  // Three different values, so that exchanged channels show up. The frame is uniform, so scaling
  // leaves the colour unchanged and exact comparison is possible.
  const Yuv colour{200, 60, 190};
  struct Case {
    int sw, sh;
    PixelFormat format;
  } cases[] = {{640, 480, kPixelFormat_422YpCbCr8_yuvs},
               {1280, 100, kPixelFormat_422YpCbCr8_yuvs},
               {320, 240, kPixelFormat_422YpCbCr8},
               {641, 480, kPixelFormat_422YpCbCr8_yuvs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh);
    const auto src = uyvyPicture(c.sw, c.sh, [&](int, int) { return colour; });
    const int dw = 1280, dh = 720;
    const std::size_t stride = dw * 2;
    // Starts at zero, which is neither the bar colour nor the frame colour, so a pixel left
    // unwritten counts as wrong.
    std::vector<std::uint8_t> dst(stride * dh, 0);
    FrameScaler scaler;
    ASSERT_TRUE(scaler.scaleInto(src.data(), static_cast<std::size_t>(c.sw) * 2, c.sw, c.sh, dst.data(),
                                 stride, c.format, dw, dh));
    // An odd width is drawn without its last column, so 641 is placed as 640: x = 160, width 960.
    const PictureRect r = letterboxRect(c.sw & ~1, c.sh, dw, dh);
    // Counted rather than expected one by one, since a fault could otherwise report up to 921600
    // failures per case.
    int wrong = 0;
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) {
        Yuv got = yuyvAt(dst, stride, x, y);
        // In UYVY the lumas are bytes 1 and 3 and the chroma bytes 0 and 2, so the YUYV reading
        // above is replaced.
        if (c.format == kPixelFormat_422YpCbCr8) {
          const std::uint8_t* pair = &dst[y * stride + (x / 2) * 4];
          got = {pair[(x & 1) ? 3 : 1], pair[0], pair[2]};
        }
        const bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
        const Yuv want = inside ? colour : Yuv{16, 128, 128};
        if (got.y != want.y || got.cb != want.cb || got.cr != want.cr) ++wrong;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(PluginScale, DownscaleKeepsOrientation) {
  // 1920x1080: top-left quarter white, the rest black. After scaling to 1280x720 the white must
  // still be top left (no mirroring or flipping on the way).
  const auto src = uyvyPicture(1920, 1080, [](int x, int y) {
    return x < 960 && y < 540 ? Yuv{235, 128, 128} : Yuv{16, 128, 128};
  });
  std::vector<std::uint8_t> dst(1280 * 2 * 720);
  FrameScaler scaler;
  ASSERT_TRUE(scaler.scaleInto(src.data(), 3840, 1920, 1080, dst.data(), 2560, kPixelFormat_422YpCbCr8_yuvs,
                               1280, 720));
  // The quarter's edges at 960 and 540 land on 640 and 360 after scaling by 2/3. The four points
  // lie far from them, one in each quarter, so blending at the edges cannot affect the result and
  // a flip moves the white to another point.
  EXPECT_EQ(yuyvAt(dst, 2560, 100, 100).y, 235);
  EXPECT_EQ(yuyvAt(dst, 2560, 1200, 100).y, 16);
  EXPECT_EQ(yuyvAt(dst, 2560, 100, 650).y, 16);
  EXPECT_EQ(yuyvAt(dst, 2560, 1200, 650).y, 16);
}

TEST(PluginScale, RefusesPicturesTooSmallToDrawAndLeavesTheTargetAlone) {
  const std::vector<std::uint8_t> src(64, 0x80);
  std::vector<std::uint8_t> dst(16 * 2 * 4, 0xEE);
  FrameScaler scaler;
  // Either picture needs at least one row and the source at least one pair of pixels; the target
  // width must also be even, hence the refusal of 15. The target is compared once after the loop,
  // as no case may write to it.
  const struct {
    int sw, sh, dw, dh;
  } cases[] = {{1, 4, 16, 4}, {4, 0, 16, 4}, {0, 0, 16, 4}, {4, 4, 15, 4}, {4, 4, 16, 0}};
  for (const auto& c : cases)
    EXPECT_FALSE(scaler.scaleInto(src.data(), 8, c.sw, c.sh, dst.data(), 32, kPixelFormat_422YpCbCr8_yuvs,
                                  c.dw, c.dh));
  EXPECT_EQ(dst, std::vector<std::uint8_t>(dst.size(), 0xEE));
}

}  // namespace
}  // namespace fw
