/*
 * Fits a UYVY frame into a packed 4:2:2 picture of another size, with black bars where the aspect
 * ratios differ. A frame of the same size is copied or byte-swapped directly. Any other is placed
 * by letterboxRect, gets its bars, is split into separate Y', Cb and Cr planes, scaled if its size
 * changes, and packed in the destination's byte order. Horizontal positions stay even throughout,
 * because two pixels share one 4-byte group. The plane buffers are the scaler's only state and
 * carry nothing from one frame to the next.
 */
#include "platform/video/Scale.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <cstring>

namespace fw {

namespace {

// UYVY <-> YUYV: swap the bytes of each 16-bit pair; ARGBShuffle treats every 4 bytes as one
// "pixel", i.e. one 4:2:2 pair.
constexpr std::uint8_t kSwapPairs[16] = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14};

// Takes anything but 'yuvs' as '2vuy', so the caller must have checked the format with
// isPacked422. The chroma planes are half as wide as the luma plane and equally high.
void packPlanes(const std::uint8_t* y, int yStride, const std::uint8_t* u, const std::uint8_t* v,
                int uvStride, std::uint8_t* dst, std::size_t dstStride, PixelFormat format, int width,
                int height) {
  if (format == kPixelFormat_422YpCbCr8_yuvs)
    libyuv::I422ToYUY2(y, yStride, u, uvStride, v, uvStride, dst, static_cast<int>(dstStride), width, height);
  else
    libyuv::I422ToUYVY(y, yStride, u, uvStride, v, uvStride, dst, static_cast<int>(dstStride), width, height);
}

}  // namespace

bool isPacked422(PixelFormat format) {
  return format == kPixelFormat_422YpCbCr8 || format == kPixelFormat_422YpCbCr8_yuvs;
}

// Cross-multiplies the sides to find which one limits the size, then rounds the other to the
// nearest pixel. 1920x800 into 1280x720 compares 1382400 with 1024000, so the width is the limit:
// 1280x533 at y 93, with 93 rows of bar above and 94 below.
PictureRect letterboxRect(int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
  // The clamps below need a lower bound no greater than the upper one, hence dstWidth of at least
  // 2 and dstHeight of at least 1.
  if (srcWidth <= 0 || srcHeight <= 0 || dstWidth < 2 || dstHeight <= 0) return {};
  // Integer arithmetic in 64 bits: the comparison of aspect ratios is exact.
  const std::int64_t sw = srcWidth, sh = srcHeight, dw = dstWidth, dh = dstHeight;
  std::int64_t w, h;
  if (sw * dh >= sh * dw) {
    w = dw;
    h = std::clamp<std::int64_t>((sh * dw + sw / 2) / sw, 1, dh);
  } else {
    h = dh;
    // The minimum is 2, not 1, because rounding down to even below would turn 1 into an empty
    // picture.
    w = std::clamp<std::int64_t>((sw * dh + sh / 2) / sh, 2, dw);
  }
  w &= ~std::int64_t{1};
  // Rounding the offset down to even can make the bars unequal: 1278 in 1280 leaves 2, half of
  // that is 1, so x is 0 and both spare columns go right.
  const std::int64_t x = ((dw - w) / 2) & ~std::int64_t{1};
  const std::int64_t y = (dh - h) / 2;
  return {static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h)};
}

void fillColour(std::uint8_t* dst, std::size_t dstStride, PixelFormat format, int width, int height,
                std::uint8_t y, std::uint8_t cb, std::uint8_t cr) {
  if (!isPacked422(format)) return;
  // One group of two pixels in memory order: black is 128, 16, 128, 16 in '2vuy' and 16, 128, 16,
  // 128 in 'yuvs'.
  const std::uint8_t pair[4] = {
      format == kPixelFormat_422YpCbCr8 ? cb : y, format == kPixelFormat_422YpCbCr8 ? y : cb,
      format == kPixelFormat_422YpCbCr8 ? cr : y, format == kPixelFormat_422YpCbCr8 ? y : cr};
  // A zero width or height runs no iteration, which scaleInto relies on when a bar is empty.
  for (int row = 0; row < height; ++row) {
    std::uint8_t* p = dst + static_cast<std::size_t>(row) * dstStride;
    for (int i = 0; i < width / 2; ++i) std::memcpy(p + 4 * static_cast<std::size_t>(i), pair, 4);
  }
}

void fillBlack(std::uint8_t* dst, std::size_t dstStride, PixelFormat format, int width, int height) {
  fillColour(dst, dstStride, format, width, height, 16, 128, 128);
}

bool FrameScaler::scaleInto(const std::uint8_t* src, std::size_t srcStride, int srcWidth, int srcHeight,
                            std::uint8_t* dst, std::size_t dstStride, PixelFormat dstFormat, int dstWidth,
                            int dstHeight) {
  const int width = srcWidth & ~1;
  if (width < 2 || srcHeight < 1 || dstWidth < 2 || (dstWidth & 1) || dstHeight < 1 ||
      !isPacked422(dstFormat))
    return false;

  if (width == dstWidth && srcHeight == dstHeight) {
    if (dstFormat == kPixelFormat_422YpCbCr8) {
      for (int row = 0; row < srcHeight; ++row)
        std::memcpy(dst + row * dstStride, src + row * srcStride, static_cast<std::size_t>(width) * 2);
    } else {
      // The width is counted in 4-byte groups, hence width / 2.
      libyuv::ARGBShuffle(src, static_cast<int>(srcStride), dst, static_cast<int>(dstStride), kSwapPairs,
                          width / 2, srcHeight);
    }
    return true;
  }

  const PictureRect rect = letterboxRect(width, srcHeight, dstWidth, dstHeight);

  // Bars: only the parts of the picture that the frame does not cover.
  fillBlack(dst, dstStride, dstFormat, dstWidth, rect.y);
  fillBlack(dst + static_cast<std::size_t>(rect.y + rect.height) * dstStride, dstStride, dstFormat, dstWidth,
            dstHeight - rect.y - rect.height);
  for (int row = rect.y; row < rect.y + rect.height; ++row) {
    std::uint8_t* line = dst + static_cast<std::size_t>(row) * dstStride;
    fillBlack(line, dstStride, dstFormat, rect.x, 1);
    fillBlack(line + static_cast<std::size_t>(rect.x + rect.width) * 2, dstStride, dstFormat,
              dstWidth - rect.x - rect.width, 1);
  }

  // UYVY -> I422 planes at the source size, scale the planes, pack into the destination.
  const int srcUV = width / 2;
  const std::size_t srcYSize = static_cast<std::size_t>(width) * srcHeight;
  const std::size_t srcUVSize = static_cast<std::size_t>(srcUV) * srcHeight;
  // Sized before any pointer is taken, since growing may move the memory. Shrinking keeps the
  // capacity, so only a larger frame than before allocates.
  srcPlanes_.resize(srcYSize + 2 * srcUVSize);
  std::uint8_t* sy = srcPlanes_.data();
  std::uint8_t* su = sy + srcYSize;
  std::uint8_t* sv = su + srcUVSize;
  libyuv::UYVYToI422(src, static_cast<int>(srcStride), sy, width, su, srcUV, sv, srcUV, width, srcHeight);

  std::uint8_t* target =
      dst + static_cast<std::size_t>(rect.y) * dstStride + static_cast<std::size_t>(rect.x) * 2;
  // Bars alone can make up the difference: 1280x720 into 1280x800 keeps its size at y 40, so the
  // source planes are packed without scaling.
  if (rect.width == width && rect.height == srcHeight) {
    packPlanes(sy, width, su, sv, srcUV, target, dstStride, dstFormat, rect.width, rect.height);
    return true;
  }
  const int dstUV = rect.width / 2;
  const std::size_t dstYSize = static_cast<std::size_t>(rect.width) * rect.height;
  const std::size_t dstUVSize = static_cast<std::size_t>(dstUV) * rect.height;
  dstPlanes_.resize(dstYSize + 2 * dstUVSize);
  std::uint8_t* dy = dstPlanes_.data();
  std::uint8_t* du = dy + dstYSize;
  std::uint8_t* dv = du + dstUVSize;
  libyuv::I422Scale(sy, width, su, srcUV, sv, srcUV, width, srcHeight, dy, rect.width, du, dstUV, dv, dstUV,
                    rect.width, rect.height, libyuv::kFilterBilinear);
  packPlanes(dy, rect.width, du, dv, dstUV, target, dstStride, dstFormat, rect.width, rect.height);
  return true;
}

}  // namespace fw
