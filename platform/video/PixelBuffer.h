#pragma once

// Pixel buffers over caller memory and a pixel-transfer session that converts between them.

#include "platform/foundation/Expected.h"
#include "platform/video/PixelFormat.h"

#include <cstddef>
#include <cstdint>

namespace fw {

class ConversionPool;

// Describes width x height pixels of `format` in memory that stays the caller's: the wrapper
// neither copies nor frees it, and the memory must outlive the wrapper. Row y starts at
// base + y x rowBytes. A value; no thread affinity.
class PixelBuffer {
 public:
  // Checks the arguments: non-zero sizes, non-null memory, a known format, row bytes at least
  // one row of the format (minimumRowBytes) and a total extent that fits in std::size_t. The
  // error says which one failed.
  static Expected<PixelBuffer> createWithBytes(std::size_t width, std::size_t height, PixelFormat format,
                                               void* base, std::size_t rowBytes);

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  PixelFormat format() const { return format_; }
  std::uint8_t* baseAddress() const { return base_; }
  std::size_t bytesPerRow() const { return rowBytes_; }

 private:
  PixelBuffer() = default;
  std::size_t width_ = 0;
  std::size_t height_ = 0;
  PixelFormat format_ = 0;
  std::uint8_t* base_ = nullptr;
  std::size_t rowBytes_ = 0;
};

// Converts the pixels of one buffer into the format and memory of another of the same size:
// BGRA to 2vuy, and a copy between buffers of one format. Keeps no per-frame state, so one
// session serves buffers of every size. One thread at a time.
class PixelTransferSession {
 public:
  // Conversions run in bands on `pool` (which must outlive the session) and the caller's thread;
  // null: on the caller's alone. The bytes do not depend on it.
  explicit PixelTransferSession(ConversionPool* pool = nullptr) : pool_(pool) {}

  // Writes exactly the destination's rows (minimumRowBytes of each); bytes between rows are
  // left alone. Fails without writing on a size or format mismatch or after invalidate().
  Status transferImage(const PixelBuffer& source, PixelBuffer& destination);

  // Ends the session; every later transfer fails.
  void invalidate() { valid_ = false; }
  bool isValid() const { return valid_; }

 private:
  ConversionPool* pool_;
  bool valid_ = true;
};

}  // namespace fw
