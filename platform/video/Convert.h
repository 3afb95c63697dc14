#pragma once

// Pixel conversions between the formats of PixelFormat.h. Every converter takes source, source
// stride, destination, destination stride, width and height (strides in bytes, rows top first)
// and returns an error saying why, touching nothing, when an argument is unusable (null pointer,
// size <= 0, a stride shorter than a row). The rows of source and destination must not overlap. Callable
// from any thread; a converter keeps no state.

#include "platform/foundation/Expected.h"

#include <cstdint>

namespace fw {

class ConversionPool;

// BGRA to 2vuy, BT.601 limited range as libyuv computes it (black Cb,Y,Cr,Y = 128,16,128,16;
// white 128,235,128,235); each pair's Cb and Cr come from the rounded mean of its two pixels.
// For an odd width the last group's Cb and Cr come from the last pixel alone and its Y'1, which
// belongs to no pixel, is 0.
Status convertBGRAToUYVY(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                         int height);

// How the conversion below reads its source and where it runs.
struct ConversionOptions {
  // Reads each row right to left: the picture comes out mirrored left to right.
  bool mirror = false;
  // Runs bands of rows, sized so that a band's source and destination rows stay in the cache, on
  // the pool's threads and the caller's; null: on the caller's alone. 4:2:2 subsamples along rows
  // only, so neither the pool nor the banding changes a byte.
  ConversionPool* pool = nullptr;
};

// The same conversion, mirrored on request and on a pool. `srcStride` may also be negative: then
// `src` is the first row to convert and the next ones lie below it in memory, as for a picture
// stored bottom row first (pass its last row and minus the stride to convert it top row first).
Status convertBGRAToUYVY(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                         int height, const ConversionOptions& options);

// 2vuy to BGRA (alpha 255), BT.601 limited range as libyuv computes it: the way back, for
// looking at what a camera receives. Rows hold whole groups of two pixels, ((width + 1) / 2) * 4
// bytes; for an odd width the last group's Y'1 is not read.
Status convertUYVYToBGRA(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                         int height);

// How many threads a conversion pool should have in this process: the CPUs it may run on, at
// most four (more bands gain nothing on a 4 MB frame). At least 1.
int defaultConversionThreads();

// 'yuvs' (YUYV, BT.601 limited range) to BGRA with alpha 255: each component is the exact
// inverse of BT.601 rounded to the nearest value (libyuv's fast path is off by up to 4 in a
// component, which readers of an RGB camera would see). Width even.
Status convertYUYVToBGRA(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                         int height);

// Row copies of a packed format with `rowBytes` bytes per row.
Status copyRows(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int rowBytes,
                int height);

}  // namespace fw
