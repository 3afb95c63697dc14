#pragma once

// A picture as a producer hands it over (a PipeWire buffer, a decoder's output), described well
// enough to check it and to turn it into a VideoFrame's BGRA.

#include "platform/foundation/Expected.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace fw {

// The layouts a source accepts; bytes in memory, as their names say.
enum class RawFormat {
  BGRx,  // B, G, R, unused
  BGRA,  // B, G, R, A
  RGBx,  // R, G, B, unused
  RGBA,  // R, G, B, A
  YUY2,  // 4:2:2, each pair Y'0, Cb, Y'1, Cr
  UYVY,  // 4:2:2, each pair Cb, Y'0, Cr, Y'1
  NV12,  // 4:2:0, a Y' plane, then a plane of Cb, Cr pairs
  I420,  // 4:2:0, planes Y', Cb, Cr
};

// "BGRx", "NV12", ... for log lines.
const char* rawFormatName(RawFormat format);
int planeCount(RawFormat format);

struct RawPlane {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;  // bytes readable from data
  int stride = 0;        // bytes from one row to the next (> 0)
};

// Which Y'CbCr matrix and range (4:2:0 formats; the packed 4:2:2 ones are always read as
// BT.601, limited range).
enum class YuvMatrix {
  BT601,      // limited range (16-235)
  BT709,      // limited range
  BT601Full,  // full range (0-255), as JPEG pictures have
};

struct RawPicture {
  RawFormat format = RawFormat::BGRx;
  int width = 0;
  int height = 0;
  YuvMatrix matrix = YuvMatrix::BT601;
  std::array<RawPlane, 3> planes{};  // planeCount(format) of them
};

// The planes of a picture stored in one block of `size` bytes with the first plane's rows
// `stride` apart, the others following it in the usual layout (chroma rows of NV12 `stride`
// apart, of I420 half of it rounded up, each plane right after the one before). Nothing when
// the block cannot hold them.
std::optional<RawPicture> pictureInOneBlock(RawFormat format, int width, int height, const std::uint8_t* data,
                                            std::size_t size, int stride,
                                            YuvMatrix matrix = YuvMatrix::BT601);

// Checks that every plane holds its rows (sizes from a producer are not trusted), then writes the
// picture as BGRA with alpha 255 into `dst`, rows `dstStride` apart. The error names what is wrong
// with the picture; `dst` is untouched then.
Status convertToBGRA(const RawPicture& picture, std::uint8_t* dst, int dstStride);

}  // namespace fw
