#pragma once

// Scaling 32-bit pictures (BGRA and the like: four bytes a pixel, scaled channel by channel) on the
// CPU, for a picture shown smaller than it arrived.

#include <cstddef>
#include <cstdint>

namespace fw {

// Scales the srcWidth x srcHeight picture at `src` (rows srcStride bytes apart) to dstWidth x
// dstHeight at `dst` (rows dstStride bytes apart), each destination pixel the source pixel
// nearest its centre (colours stay exact); an equal size is a copy.
// Rows stay in their order (a picture stored bottom row first comes out bottom row first) unless
// `reverseRows`, which writes the source's last row first.
// Returns false, writing nothing, when a size is not positive, a stride is below one row of its
// picture or a size is beyond what the scaler takes. Reads only the source's rows; any thread.
bool scalePicture32(const std::uint8_t* src, std::size_t srcStride, int srcWidth, int srcHeight,
                    std::uint8_t* dst, std::size_t dstStride, int dstWidth, int dstHeight,
                    bool reverseRows = false);

}  // namespace fw
