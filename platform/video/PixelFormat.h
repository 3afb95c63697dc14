#pragma once

// Pixel formats by their four-character codes, and what each one means in memory. This is the
// one place that states byte orders; converters and wrappers refer to it.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace fw {

// A four-character code, first character in the most significant byte: 'BGRA' = 0x42475241.
using PixelFormat = std::uint32_t;

constexpr PixelFormat fourCharCode(char a, char b, char c, char d) {
  return (PixelFormat(std::uint8_t(a)) << 24) | (PixelFormat(std::uint8_t(b)) << 16) |
         (PixelFormat(std::uint8_t(c)) << 8) | PixelFormat(std::uint8_t(d));
}

// 'BGRA': 4 bytes per pixel, in memory B, G, R, A. libyuv calls this layout "ARGB" (it names
// the components of a little-endian 32-bit word, most significant first); OpenGL reads it back
// with GL_BGRA / GL_UNSIGNED_INT_8_8_8_8_REV.
inline constexpr PixelFormat kPixelFormat_32BGRA = fourCharCode('B', 'G', 'R', 'A');

// '2vuy': 8-bit 4:2:2 Y'CbCr, each pair of pixels stored as Cb, Y'0, Cr, Y'1. libyuv calls it
// "UYVY". An odd width ends a row with a whole 4-byte group whose Y'1 belongs to no pixel.
inline constexpr PixelFormat kPixelFormat_422YpCbCr8 = fourCharCode('2', 'v', 'u', 'y');

// 'yuvs': 8-bit 4:2:2 Y'CbCr, each pair of pixels stored as Y'0, Cb, Y'1, Cr. libyuv calls it
// "YUY2"; V4L2 calls it YUYV. Odd widths as for '2vuy'.
inline constexpr PixelFormat kPixelFormat_422YpCbCr8_yuvs = fourCharCode('y', 'u', 'v', 's');

// The bytes one row of `width` pixels occupies in `format` (for 4:2:2, whole pairs), or nothing
// for an unknown format or a size that does not fit in std::size_t.
std::optional<std::size_t> minimumRowBytes(PixelFormat format, std::size_t width);

}  // namespace fw
