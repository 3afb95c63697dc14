#pragma once

// Pixel buffers over caller memory and a pixel-transfer session that converts between them.

#include "platform/video/PixelFormat.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace fw {

enum class VideoStatus {
  Success = 0,
  InvalidArgument,     // null memory, a zero size, or sizes that overflow
  InvalidPixelFormat,  // a format this layer does not know
  InvalidRowBytes,     // row bytes shorter than one row of the format
  InvalidSize,         // source and destination differ in width or height
  Unsupported,         // no conversion between the two formats
  InvalidSession,      // the session has been invalidated
};

const char* videoStatusText(VideoStatus status);

// Describes width x height pixels of `format` in memory that stays the caller's: the wrapper
// neither copies nor frees it, and the memory must outlive the wrapper. Row y starts at
// base + y x rowBytes. Move-only; no thread affinity.
class PixelBuffer {
 public:
  // Checks the arguments: non-zero sizes, non-null memory, a known format, row bytes at least
  // one row of the format (minimumRowBytes) and a total extent that fits in std::size_t.
  // Nothing, with the reason in `status`, when they are inconsistent.
  static std::unique_ptr<PixelBuffer> createWithBytes(std::size_t width, std::size_t height,
                                                      PixelFormat format, void* base, std::size_t rowBytes,
                                                      VideoStatus* status = nullptr);

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  PixelFormat format() const { return format_; }
  std::uint8_t* baseAddress() const { return base_; }
  std::size_t bytesPerRow() const { return rowBytes_; }

  // Tests make creation fail: the hook sees each format asked for and returns the status to
  // report, Success letting creation go on. An empty function removes the hook.
  static void setCreateHookForTesting(std::function<VideoStatus(PixelFormat)> hook);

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
  static std::unique_ptr<PixelTransferSession> create(VideoStatus* status = nullptr);
  ~PixelTransferSession();
  PixelTransferSession(const PixelTransferSession&) = delete;
  PixelTransferSession& operator=(const PixelTransferSession&) = delete;

  // Writes exactly the destination's rows (minimumRowBytes of each); bytes between rows are
  // left alone. Fails without writing on a size or format mismatch or after invalidate().
  VideoStatus transferImage(const PixelBuffer& source, PixelBuffer& destination);

  // Ends the session; every later transfer fails with InvalidSession.
  void invalidate();
  bool isValid() const { return valid_; }

  // Bands of rows on up to this many threads for large frames (1 = the caller's alone). The
  // bytes written do not depend on it.
  void setThreadCount(int threads);

  // Tests make creation fail with the hook's status (Success lets it go on).
  static void setCreateHookForTesting(std::function<VideoStatus()> hook);

 private:
  PixelTransferSession() = default;
  bool valid_ = true;
  int threads_ = 1;
};

}  // namespace fw
