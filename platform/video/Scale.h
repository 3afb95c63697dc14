#pragma once

// Fitting frames of any size into a camera's one fixed picture size, in the two packed 4:2:2
// layouts of PixelFormat.h that cameras speak: '2vuy' (UYVY, what the frame server sends) and
// 'yuvs' (YUYV, what browsers accept from a V4L2 camera). Every other format is refused.
// Video range (BT.601 limited): black is Y' 16, Cb/Cr 128.

#include "platform/video/PixelFormat.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fw {

// '2vuy' or 'yuvs': the formats below work in.
bool isPacked422(PixelFormat format);

struct PictureRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PictureRect&) const = default;
};

// Where a srcWidth x srcHeight picture goes inside dstWidth x dstHeight with its aspect ratio
// kept and centred: bars left and right or above and below. x and width are even so that the
// picture starts and ends on whole 4:2:2 pairs. dstWidth must be even and at least 2; an empty
// source gives an empty rectangle.
PictureRect letterboxRect(int srcWidth, int srcHeight, int dstWidth, int dstHeight);

// Fills width x height pixels (width even) with video-range black; nothing for another format.
void fillBlack(std::uint8_t* dst, std::size_t dstStride, PixelFormat format, int width, int height);

// Fills the picture with one colour (Y', Cb, Cr).
void fillColour(std::uint8_t* dst, std::size_t dstStride, PixelFormat format, int width, int height,
                std::uint8_t y, std::uint8_t cb, std::uint8_t cr);

// Converts and scales UYVY frames into a fixed-size packed picture. Keeps its intermediate
// planes between calls, so one instance per output avoids allocations per frame. Not
// thread-safe; one thread at a time.
class FrameScaler {
 public:
  // Draws the srcWidth x srcHeight UYVY picture at `src` (rows srcStride bytes apart) into the
  // dstWidth x dstHeight picture at `dst`, letterboxed, in `dstFormat`. An odd source width
  // loses its last column (a 4:2:2 pair cannot be split). Returns false, and leaves `dst`
  // untouched, when the source is too small to draw (under 2 x 1) or a size is not positive;
  // dstWidth must be even.
  bool scaleInto(const std::uint8_t* src, std::size_t srcStride, int srcWidth, int srcHeight,
                 std::uint8_t* dst, std::size_t dstStride, PixelFormat dstFormat, int dstWidth,
                 int dstHeight);

 private:
  std::vector<std::uint8_t> srcPlanes_;
  std::vector<std::uint8_t> dstPlanes_;
};

}  // namespace fw
