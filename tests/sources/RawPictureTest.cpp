#include "sources/RawPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace fw {
namespace {

// One colour as BGRA and as BT.601 limited-range Y'CbCr.
struct Colour {
  std::uint8_t r, g, b;
  std::uint8_t y, cb, cr;
};
// Y'CbCr from the BT.601 equations, rounded; the RGB values are what they stand for. libyuv's
// fixed-point conversion back lands within a few steps of them.
constexpr Colour kOrange{235, 128, 40, 145, 73, 181};

// A width x height picture of one colour in `format`, every row `pad` bytes longer than it needs
// and the padding filled with 0x5A, so that a converter reading it shows.
struct Fixture {
  std::vector<std::vector<std::uint8_t>> storage;
  RawPicture picture;
};

Fixture make(RawFormat format, int width, int height, int pad, const Colour& c) {
  Fixture f;
  f.picture.format = format;
  f.picture.width = width;
  f.picture.height = height;
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  auto plane = [&](int rowBytes, int rows, auto fill) {
    const int stride = rowBytes + pad;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * rows, 0x5A);
    for (int yy = 0; yy < rows; ++yy) fill(bytes.data() + static_cast<std::size_t>(yy) * stride);
    f.storage.push_back(std::move(bytes));
    const int index = static_cast<int>(f.storage.size()) - 1;
    f.picture.planes[index] = {f.storage.back().data(), f.storage.back().size(), stride};
  };
  auto repeat = [](std::initializer_list<std::uint8_t> unit, int count) {
    return [unit, count](std::uint8_t* row) {
      for (int i = 0; i < count; ++i) std::copy(unit.begin(), unit.end(), row + i * unit.size());
    };
  };
  switch (format) {
    case RawFormat::BGRx:
      plane(width * 4, height, repeat({c.b, c.g, c.r, 0}, width));
      break;
    case RawFormat::BGRA:
      plane(width * 4, height, repeat({c.b, c.g, c.r, 7}, width));
      break;
    case RawFormat::RGBx:
      plane(width * 4, height, repeat({c.r, c.g, c.b, 0}, width));
      break;
    case RawFormat::RGBA:
      plane(width * 4, height, repeat({c.r, c.g, c.b, 7}, width));
      break;
    case RawFormat::YUY2:
      plane(cw * 4, height, repeat({c.y, c.cb, c.y, c.cr}, cw));
      break;
    case RawFormat::UYVY:
      plane(cw * 4, height, repeat({c.cb, c.y, c.cr, c.y}, cw));
      break;
    case RawFormat::NV12:
      plane(width, height, repeat({c.y}, width));
      plane(cw * 2, ch, repeat({c.cb, c.cr}, cw));
      break;
    case RawFormat::I420:
      plane(width, height, repeat({c.y}, width));
      plane(cw, ch, repeat({c.cb}, cw));
      plane(cw, ch, repeat({c.cr}, cw));
      break;
  }
  return f;
}

TEST(RawPicture, EveryFormatBecomesOpaqueBGRAOfItsColour) {
  const RawFormat formats[] = {RawFormat::BGRx, RawFormat::BGRA, RawFormat::RGBx, RawFormat::RGBA,
                               RawFormat::YUY2, RawFormat::UYVY, RawFormat::NV12, RawFormat::I420};
  // Odd sizes end rows and columns in half a chroma sample; padding is never read as pixels.
  for (const RawFormat format : formats) {
    for (const auto& [width, height, pad] : {std::tuple{6, 4, 0}, std::tuple{5, 3, 3}, std::tuple{1, 1, 8}}) {
      SCOPED_TRACE(std::string(rawFormatName(format)) + " " + std::to_string(width) + "x" +
                   std::to_string(height));
      Fixture f = make(format, width, height, pad, kOrange);
      const int dstStride = width * 4 + 4;
      std::vector<std::uint8_t> dst(static_cast<std::size_t>(dstStride) * height, 0xEE);
      ASSERT_TRUE(convertToBGRA(f.picture, dst.data(), dstStride));
      const int tolerance =
          planeCount(format) > 1 || format == RawFormat::YUY2 || format == RawFormat::UYVY ? 6 : 0;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const std::uint8_t* p = dst.data() + static_cast<std::size_t>(y) * dstStride + x * 4;
          EXPECT_NEAR(p[0], kOrange.b, tolerance) << x << "," << y;
          EXPECT_NEAR(p[1], kOrange.g, tolerance) << x << "," << y;
          EXPECT_NEAR(p[2], kOrange.r, tolerance) << x << "," << y;
          EXPECT_EQ(p[3], 0xFF) << x << "," << y;
        }
        // The destination's own padding stays as it was.
        EXPECT_EQ(dst[static_cast<std::size_t>(y) * dstStride + width * 4], 0xEE);
      }
    }
  }
}

TEST(RawPicture, BT709AndFullRangeReadTheirOwnMatrix) {
  // Mid grey is the same in every matrix; a saturated colour is not. Y'CbCr of pure red:
  // BT.709 limited 63,102,240 and BT.601 full 76,85,255.
  struct Case {
    YuvMatrix matrix;
    std::uint8_t y, cb, cr;
  };
  for (const Case& c : {Case{YuvMatrix::BT709, 63, 102, 240}, Case{YuvMatrix::BT601Full, 76, 85, 255}}) {
    Fixture f = make(RawFormat::I420, 4, 2, 0, Colour{0, 0, 0, c.y, c.cb, c.cr});
    f.picture.matrix = c.matrix;
    std::vector<std::uint8_t> dst(4 * 4 * 2);
    ASSERT_TRUE(convertToBGRA(f.picture, dst.data(), 16));
    EXPECT_NEAR(dst[2], 255, 4);
    EXPECT_NEAR(dst[1], 0, 4);
    EXPECT_NEAR(dst[0], 0, 4);
  }
}

TEST(RawPicture, PicturesThatDoNotFitTheirBuffersAreRefused) {
  struct Case {
    const char* what;
    RawFormat format;
    void (*spoil)(RawPicture&);
  };
  const Case cases[] = {
      {"a buffer one byte short", RawFormat::BGRx, [](RawPicture& p) { p.planes[0].size -= 1; }},
      {"rows shorter than the width", RawFormat::BGRx,
       [](RawPicture& p) { p.planes[0].stride = 4 * p.width - 1; }},
      {"a negative stride", RawFormat::YUY2, [](RawPicture& p) { p.planes[0].stride = -8; }},
      {"a huge stride", RawFormat::BGRA, [](RawPicture& p) { p.planes[0].stride = 0x7fffffff; }},
      {"a huge height", RawFormat::NV12, [](RawPicture& p) { p.height = 0x7fffffff; }},
      {"a chroma plane missing", RawFormat::I420, [](RawPicture& p) { p.planes[2].data = nullptr; }},
      {"a chroma plane short", RawFormat::NV12, [](RawPicture& p) { p.planes[1].size -= 1; }},
      {"no size", RawFormat::RGBx, [](RawPicture& p) { p.width = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f = make(c.format, 6, 4, 0, kOrange);
    c.spoil(f.picture);
    std::vector<std::uint8_t> dst(6 * 4 * 4, 0xEE);
    const Status converted = convertToBGRA(f.picture, dst.data(), 6 * 4);
    ASSERT_FALSE(converted);
    EXPECT_FALSE(converted.error().message.empty());
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](std::uint8_t b) { return b == 0xEE; }));
  }
}

TEST(RawPicture, PlanesInOneBlockFollowEachOther) {
  // I420 of 5 x 3 with rows 6 apart: Y' 18 bytes, then Cb and Cr 3 apart, 2 rows each.
  std::vector<std::uint8_t> block(30);
  const auto picture = pictureInOneBlock(RawFormat::I420, 5, 3, block.data(), block.size(), 6);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->planes[1].data, block.data() + 18);
  EXPECT_EQ(picture->planes[1].stride, 3);
  EXPECT_EQ(picture->planes[2].data, block.data() + 24);
  std::vector<std::uint8_t> dst(5 * 4 * 3);
  EXPECT_TRUE(convertToBGRA(*picture, dst.data(), 20));
  // One byte short: the last chroma row does not fit.
  const auto shorter = pictureInOneBlock(RawFormat::I420, 5, 3, block.data(), 29, 6);
  ASSERT_TRUE(shorter);
  EXPECT_FALSE(convertToBGRA(*shorter, dst.data(), 20));
  // NV12's chroma rows are as long as the luma rows.
  const auto nv12 = pictureInOneBlock(RawFormat::NV12, 4, 2, block.data(), 12, 4);
  ASSERT_TRUE(nv12);
  EXPECT_EQ(nv12->planes[1].data, block.data() + 8);
  EXPECT_EQ(nv12->planes[1].stride, 4);
  EXPECT_FALSE(pictureInOneBlock(RawFormat::NV12, 4, 2, block.data(), 12, 0));
}

}  // namespace
}  // namespace fw
