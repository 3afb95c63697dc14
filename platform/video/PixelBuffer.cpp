/*
 * Describes pixel memory that belongs to the caller, then converts or copies between two such
 * descriptions. Both steps rest on minimumRowBytes: createWithBytes uses it to refuse rows that
 * are too short and extents that overflow, and transferImage uses it to copy just the bytes that
 * hold pixels. A transfer checks the session, the sizes and the int range before it touches
 * memory, then picks its path by the pair of formats.
 */
#include "platform/video/PixelBuffer.h"

#include "platform/video/Convert.h"

#include <limits>

namespace fw {

namespace {

bool fitsInt(std::size_t value) { return value <= std::size_t(std::numeric_limits<int>::max()); }

}  // namespace

std::optional<std::size_t> minimumRowBytes(PixelFormat format, std::size_t width) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  switch (format) {
    case kPixelFormat_32BGRA:
      // Tests by dividing, since width * 4 could already have wrapped by the time it was compared.
      if (width > kMax / 4) return std::nullopt;
      return width * 4;
    case kPixelFormat_422YpCbCr8:
    case kPixelFormat_422YpCbCr8_yuvs: {
      // Rounds up to whole pairs: width 5 gives 2 + 1 = 3 pairs, 12 bytes. Writing (width + 1) / 2
      // would wrap to 0 at the largest width.
      const std::size_t pairs = width / 2 + (width % 2);
      if (pairs > kMax / 4) return std::nullopt;
      return pairs * 4;
    }
    default:
      return std::nullopt;
  }
}

Expected<PixelBuffer> PixelBuffer::createWithBytes(std::size_t width, std::size_t height, PixelFormat format,
                                                   void* base, std::size_t rowBytes) {
  if (width == 0 || height == 0) return Error{"a pixel buffer needs a width and a height"};
  if (base == nullptr) return Error{"a pixel buffer needs memory"};
  const std::optional<std::size_t> row = minimumRowBytes(format, width);
  if (!row) {
    // An empty result has two causes; asking again with width 1, which fits for each known format,
    // tells them apart.
    return Error{minimumRowBytes(format, 1) ? "a pixel buffer row of that width does not fit in memory"
                                            : "unknown pixel format"};
  }
  if (rowBytes < *row) return Error{"row bytes shorter than a row of the pixel buffer"};
  // The last row must end inside the address space: base + (height - 1) x rowBytes + row.
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  // The division cannot be by zero: rowBytes is at least *row, which is 4 or more for a non-zero
  // width.
  if (height - 1 > (kMax - *row) / rowBytes)
    return Error{"a pixel buffer of that size does not fit in memory"};

  PixelBuffer buffer;
  buffer.width_ = width;
  buffer.height_ = height;
  buffer.format_ = format;
  buffer.base_ = static_cast<std::uint8_t*>(base);
  buffer.rowBytes_ = rowBytes;
  return buffer;
}

Status PixelTransferSession::transferImage(const PixelBuffer& source, PixelBuffer& destination) {
  if (!valid_) return Error{"the pixel-transfer session has been invalidated"};
  if (source.width() != destination.width() || source.height() != destination.height()) {
    return Error{"source and destination sizes differ"};
  }
  // libyuv counts in int; a buffer beyond that is refused rather than truncated.
  if (!fitsInt(source.width()) || !fitsInt(source.height()) || !fitsInt(source.bytesPerRow()) ||
      !fitsInt(destination.bytesPerRow())) {
    return Error{"pixel buffers too large to convert"};
  }
  const int width = int(source.width());
  const int height = int(source.height());
  const int srcStride = int(source.bytesPerRow());
  const int dstStride = int(destination.bytesPerRow());

  if (source.format() == kPixelFormat_32BGRA && destination.format() == kPixelFormat_422YpCbCr8) {
    return convertBGRAToUYVY(source.baseAddress(), srcStride, destination.baseAddress(), dstStride, width,
                             height, ConversionOptions{.pool = pool_});
  }
  if (source.format() == destination.format()) {
    // Copies a row's pixel bytes, not its stride, so padding between the destination's rows stays
    // as it was.
    const std::optional<std::size_t> row = minimumRowBytes(source.format(), source.width());
    if (!row || !fitsInt(*row)) return Error{"pixel buffers too large to copy"};
    return copyRows(source.baseAddress(), srcStride, destination.baseAddress(), dstStride, int(*row), height);
  }
  return Error{"no conversion between these pixel formats"};
}

}  // namespace fw
