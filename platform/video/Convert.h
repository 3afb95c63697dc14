#pragma once

// Pixel conversions between the formats of PixelFormat.h. Every converter takes source, source
// stride, destination, destination stride, width and height (strides in bytes, rows top first)
// and returns false, touching nothing, when an argument is unusable (null pointer, size <= 0, a
// stride shorter than a row). The rows of source and destination must not overlap. Callable
// from any thread; a converter keeps no state.

#include <cstdint>

namespace fw {

// BGRA to 2vuy, BT.601 limited range as libyuv computes it (black Cb,Y,Cr,Y = 128,16,128,16;
// white 128,235,128,235). For an odd width the last group's
// Cb and Cr come from the last pixel alone and its Y'1, which belongs to no pixel, is 0.
bool convertBGRAToUYVY(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                       int height);

// The same result, with bands of rows converted on up to `threads` threads (the caller's
// included). 4:2:2 subsamples along rows only, so bands give exactly the bytes of one pass.
bool convertBGRAToUYVYBanded(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride,
                             int width, int height, int threads);

// 2vuy to BGRA (alpha 255), BT.601 limited range as libyuv computes it: the way back, for
// looking at what a camera receives. Rows hold whole groups of two pixels, ((width + 1) / 2) * 4
// bytes; for an odd width the last group's Y'1 is not read.
bool convertUYVYToBGRA(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                       int height);

// How many threads a banded conversion should use in this process: the CPUs it may run on,
// at most four (more bands gain nothing on a 4 MB frame). At least 1.
int defaultConversionThreads();

// 'yuvs' (YUYV, BT.601 limited range) to BGRA with alpha 255: each component is the exact
// inverse of BT.601 rounded to the nearest value (libyuv's fast path is off by up to 4 in a
// component, which readers of an RGB camera would see). Width even.
bool convertYUYVToBGRA(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                       int height);

// Row copies of a packed format with `rowBytes` bytes per row.
bool copyRows(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int rowBytes,
              int height);

}  // namespace fw
