#include "platform/video/PixelBuffer.h"

#include "platform/video/Convert.h"

#include <limits>
#include <utility>

namespace fw {

namespace {

std::function<VideoStatus(PixelFormat)>& bufferHook() {
  static std::function<VideoStatus(PixelFormat)> hook;
  return hook;
}

std::function<VideoStatus()>& sessionHook() {
  static std::function<VideoStatus()> hook;
  return hook;
}

bool fitsInt(std::size_t value) { return value <= std::size_t(std::numeric_limits<int>::max()); }

}  // namespace

std::optional<std::size_t> minimumRowBytes(PixelFormat format, std::size_t width) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  switch (format) {
    case kPixelFormat_32BGRA:
      if (width > kMax / 4) return std::nullopt;
      return width * 4;
    case kPixelFormat_422YpCbCr8:
    case kPixelFormat_422YpCbCr8_yuvs: {
      const std::size_t pairs = width / 2 + (width % 2);
      if (pairs > kMax / 4) return std::nullopt;
      return pairs * 4;
    }
    default:
      return std::nullopt;
  }
}

const char* videoStatusText(VideoStatus status) {
  switch (status) {
    case VideoStatus::Success:
      return "success";
    case VideoStatus::InvalidArgument:
      return "invalid argument";
    case VideoStatus::InvalidPixelFormat:
      return "unknown pixel format";
    case VideoStatus::InvalidRowBytes:
      return "row bytes shorter than a row";
    case VideoStatus::InvalidSize:
      return "source and destination sizes differ";
    case VideoStatus::Unsupported:
      return "no conversion between these formats";
    case VideoStatus::InvalidSession:
      return "session invalidated";
  }
  return "unknown status";
}

std::unique_ptr<PixelBuffer> PixelBuffer::createWithBytes(std::size_t width, std::size_t height,
                                                          PixelFormat format, void* base,
                                                          std::size_t rowBytes, VideoStatus* status) {
  auto fail = [status](VideoStatus s) -> std::unique_ptr<PixelBuffer> {
    if (status) *status = s;
    return nullptr;
  };
  if (bufferHook()) {
    const VideoStatus forced = bufferHook()(format);
    if (forced != VideoStatus::Success) return fail(forced);
  }
  if (width == 0 || height == 0 || base == nullptr) return fail(VideoStatus::InvalidArgument);
  const std::optional<std::size_t> row = minimumRowBytes(format, width);
  if (!row) {
    return fail(minimumRowBytes(format, 1) ? VideoStatus::InvalidArgument : VideoStatus::InvalidPixelFormat);
  }
  if (rowBytes < *row) return fail(VideoStatus::InvalidRowBytes);
  // The last row must end inside the address space: base + (height - 1) x rowBytes + row.
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  if (height - 1 > (kMax - *row) / rowBytes) return fail(VideoStatus::InvalidArgument);

  std::unique_ptr<PixelBuffer> buffer(new PixelBuffer());
  buffer->width_ = width;
  buffer->height_ = height;
  buffer->format_ = format;
  buffer->base_ = static_cast<std::uint8_t*>(base);
  buffer->rowBytes_ = rowBytes;
  if (status) *status = VideoStatus::Success;
  return buffer;
}

void PixelBuffer::setCreateHookForTesting(std::function<VideoStatus(PixelFormat)> hook) {
  bufferHook() = std::move(hook);
}

std::unique_ptr<PixelTransferSession> PixelTransferSession::create(VideoStatus* status) {
  if (sessionHook()) {
    const VideoStatus forced = sessionHook()();
    if (forced != VideoStatus::Success) {
      if (status) *status = forced;
      return nullptr;
    }
  }
  if (status) *status = VideoStatus::Success;
  return std::unique_ptr<PixelTransferSession>(new PixelTransferSession());
}

PixelTransferSession::~PixelTransferSession() = default;

void PixelTransferSession::invalidate() { valid_ = false; }

void PixelTransferSession::setThreadCount(int threads) { threads_ = threads < 1 ? 1 : threads; }

void PixelTransferSession::setCreateHookForTesting(std::function<VideoStatus()> hook) {
  sessionHook() = std::move(hook);
}

VideoStatus PixelTransferSession::transferImage(const PixelBuffer& source, PixelBuffer& destination) {
  if (!valid_) return VideoStatus::InvalidSession;
  if (source.width() != destination.width() || source.height() != destination.height()) {
    return VideoStatus::InvalidSize;
  }
  // libyuv counts in int; a buffer beyond that is refused rather than truncated.
  if (!fitsInt(source.width()) || !fitsInt(source.height()) || !fitsInt(source.bytesPerRow()) ||
      !fitsInt(destination.bytesPerRow())) {
    return VideoStatus::InvalidArgument;
  }
  const int width = int(source.width());
  const int height = int(source.height());
  const int srcStride = int(source.bytesPerRow());
  const int dstStride = int(destination.bytesPerRow());

  bool done = false;
  if (source.format() == kPixelFormat_32BGRA && destination.format() == kPixelFormat_422YpCbCr8) {
    done = threads_ > 1 ? convertBGRAToUYVYBanded(source.baseAddress(), srcStride, destination.baseAddress(),
                                                  dstStride, width, height, threads_)
                        : convertBGRAToUYVY(source.baseAddress(), srcStride, destination.baseAddress(),
                                            dstStride, width, height);
  } else if (source.format() == destination.format()) {
    const std::optional<std::size_t> row = minimumRowBytes(source.format(), source.width());
    if (!row || !fitsInt(*row)) return VideoStatus::InvalidArgument;
    done = copyRows(source.baseAddress(), srcStride, destination.baseAddress(), dstStride, int(*row), height);
  } else {
    return VideoStatus::Unsupported;
  }
  return done ? VideoStatus::Success : VideoStatus::InvalidArgument;
}

}  // namespace fw
