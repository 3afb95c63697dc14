#include "platform/video/PictureScale.h"

#include <libyuv/scale_argb.h>

#include <limits>

namespace fw {

namespace {

constexpr int kMaxSide = 32768;

bool usable(std::size_t stride, int width, int height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         stride >= std::size_t(width) * 4 && stride <= std::size_t(std::numeric_limits<int>::max());
}

}  // namespace

bool scalePicture32(const std::uint8_t* src, std::size_t srcStride, int srcWidth, int srcHeight,
                    std::uint8_t* dst, std::size_t dstStride, int dstWidth, int dstHeight, bool reverseRows) {
  if (src == nullptr || dst == nullptr || !usable(srcStride, srcWidth, srcHeight) ||
      !usable(dstStride, dstWidth, dstHeight))
    return false;
  // libyuv's "ARGB" is B, G, R, A in memory. Nearest, not filtered: libyuv's filtered ARGB
  // scaling (box, bilinear and linear alike, measured with libyuv 1857) darkens a uniform area by
  // two levels (255 to 253) at ratios that are not whole, and nearest costs a third of it.
  // A negative source height makes libyuv read the rows from the last one up.
  return libyuv::ARGBScale(src, int(srcStride), srcWidth, reverseRows ? -srcHeight : srcHeight, dst,
                           int(dstStride), dstWidth, dstHeight, libyuv::kFilterNone) == 0;
}

}  // namespace fw
