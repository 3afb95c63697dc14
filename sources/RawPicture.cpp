/*
 * Turns a producer's picture in one of eight memory layouts into opaque BGRA, after checking that
 * its planes really hold the rows its size calls for. planeShape says how many bytes and rows a
 * plane needs, planeSpan turns that and a stride into a byte count, and convertToBGRA compares the
 * count with each plane's size before libyuv reads a byte. pictureInOneBlock serves producers with
 * a single buffer: it only lays out plane pointers, and its result still has to go through
 * convertToBGRA's checks.
 */
#include "sources/RawPicture.h"

#include "sources/SourceSentences.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

#include <cstring>
#include <limits>

namespace fw {

namespace {

struct PlaneShape {
  std::size_t rowBytes;  // bytes one row needs
  int rows;
};

// What plane `index` of a width x height picture needs at least.
PlaneShape planeShape(RawFormat format, int index, int width, int height) {
  const std::size_t w = static_cast<std::size_t>(width);
  // Odd sizes round up, since the last column and row need chroma too: I420 at 5 x 3 takes 5 bytes
  // by 3 rows of luma and 3 bytes by 2 rows for each chroma plane. Halving before adding the
  // remainder keeps the largest int from overflowing.
  const int halfHeight = height / 2 + height % 2;
  switch (format) {
    case RawFormat::BGRx:
    case RawFormat::BGRA:
    case RawFormat::RGBx:
    case RawFormat::RGBA:
      return {w * 4, height};
    case RawFormat::YUY2:
    case RawFormat::UYVY:
      // Two pixels share 4 bytes, and a lone last pixel takes a whole pair: width 5 needs 12
      // bytes.
      return {(w + 1) / 2 * 4, height};
    case RawFormat::NV12:
      return index == 0 ? PlaneShape{w, height} : PlaneShape{(w + 1) / 2 * 2, halfHeight};
    case RawFormat::I420:
      return index == 0 ? PlaneShape{w, height} : PlaneShape{(w + 1) / 2, halfHeight};
  }
  return {0, 0};
}

// Bytes a plane of `rows` rows `stride` apart, the last `rowBytes` long, spans; nothing on overflow.
std::optional<std::size_t> planeSpan(PlaneShape shape, int stride) {
  if (shape.rows <= 0) return std::size_t{0};
  // The last row counts without its padding, as a buffer may end right after its pixels: 3 rows of
  // 5 bytes with stride 8 span 2 * 8 + 5 = 21 bytes, not 24.
  const std::size_t rowsBefore = static_cast<std::size_t>(shape.rows - 1);
  const std::size_t s = static_cast<std::size_t>(stride);
  if (rowsBefore != 0 && s > (std::numeric_limits<std::size_t>::max() - shape.rowBytes) / rowsBefore)
    return std::nullopt;
  return rowsBefore * s + shape.rowBytes;
}

// Sets the fourth byte of every pixel to 255.
void makeOpaque(std::uint8_t* dst, int dstStride, int width, int height) {
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = dst + static_cast<std::ptrdiff_t>(y) * dstStride;
    for (int x = 0; x < width; ++x) row[4 * x + 3] = 0xFF;
  }
}

}  // namespace

const char* rawFormatName(RawFormat format) {
  switch (format) {
    case RawFormat::BGRx:
      return "BGRx";
    case RawFormat::BGRA:
      return "BGRA";
    case RawFormat::RGBx:
      return "RGBx";
    case RawFormat::RGBA:
      return "RGBA";
    case RawFormat::YUY2:
      return "YUY2";
    case RawFormat::UYVY:
      return "UYVY";
    case RawFormat::NV12:
      return "NV12";
    case RawFormat::I420:
      return "I420";
  }
  return "?";
}

int planeCount(RawFormat format) {
  switch (format) {
    case RawFormat::NV12:
      return 2;
    case RawFormat::I420:
      return 3;
    default:
      return 1;
  }
}

std::optional<RawPicture> pictureInOneBlock(RawFormat format, int width, int height, const std::uint8_t* data,
                                            std::size_t size, int stride, YuvMatrix matrix) {
  if (width <= 0 || height <= 0 || stride <= 0 || data == nullptr) return std::nullopt;
  RawPicture picture{format, width, height, matrix, {}};
  std::size_t offset = 0;
  for (int i = 0; i < planeCount(format); ++i) {
    int planeStride = stride;
    // I420 at 5 x 3 with stride 8 puts Cb at 24 with stride 4, and Cr at 24 + 2 * 4 = 32.
    if (format == RawFormat::I420 && i > 0) planeStride = stride / 2 + stride % 2;
    const PlaneShape shape = planeShape(format, i, width, height);
    const std::size_t rows = static_cast<std::size_t>(shape.rows);
    const std::size_t s = static_cast<std::size_t>(planeStride);
    // Must come before size - offset, which would wrap around. A plane's size is all that is left
    // of the block, so whether its rows fit is measured in convertToBGRA.
    if (offset > size) return std::nullopt;
    // Every plane but the last occupies whole rows; the last may end short of its stride.
    picture.planes[i] = {data + offset, size - offset, planeStride};
    if (s != 0 && rows > (std::numeric_limits<std::size_t>::max() - offset) / s) return std::nullopt;
    offset += rows * s;
  }
  return picture;
}

Status convertToBGRA(const RawPicture& p, std::uint8_t* dst, int dstStride) {
  if (p.width <= 0 || p.height <= 0) return Error{fillSentence(kPictureHasNoSize)};
  // Widened to 64 bits, as width * 4 can exceed an int.
  if (dst == nullptr || dstStride < std::int64_t{p.width} * 4) return Error{fillSentence(kNoRoomForPicture)};
  for (int i = 0; i < planeCount(p.format); ++i) {
    const RawPlane& plane = p.planes[i];
    const PlaneShape shape = planeShape(p.format, i, p.width, p.height);
    if (plane.data == nullptr) return Error{fillSentence(kPictureLacksPlane, {rawFormatName(p.format)})};
    // The sign is tested first because the cast would make a negative stride look large enough.
    if (plane.stride <= 0 || static_cast<std::size_t>(plane.stride) < shape.rowBytes)
      return Error{fillSentence(kPictureRowsTooShort, {rawFormatName(p.format)})};
    const auto span = planeSpan(shape, plane.stride);
    if (!span || *span > plane.size)
      return Error{fillSentence(kPictureLargerThanBuffer, {rawFormatName(p.format), std::to_string(p.width),
                                                           std::to_string(p.height)})};
  }

  const auto& y = p.planes[0];
  // Packed formats leave these two empty; only the NV12 and I420 cases read them.
  const auto& u = p.planes[1];
  const auto& v = p.planes[2];
  const libyuv::YuvConstants* constants = &libyuv::kYuvI601Constants;
  if (p.matrix == YuvMatrix::BT709) constants = &libyuv::kYuvH709Constants;
  if (p.matrix == YuvMatrix::BT601Full) constants = &libyuv::kYuvJPEGConstants;
  int result = 0;
  switch (p.format) {
    case RawFormat::BGRx:
    case RawFormat::BGRA:
      result = libyuv::ARGBCopy(y.data, y.stride, dst, dstStride, p.width, p.height);
      // The source's fourth byte may be padding or real alpha; either way VideoFrame promises 255.
      makeOpaque(dst, dstStride, p.width, p.height);
      break;
    case RawFormat::RGBx:
    case RawFormat::RGBA:
      // libyuv's "ABGR" is R, G, B, A in memory.
      result = libyuv::ABGRToARGB(y.data, y.stride, dst, dstStride, p.width, p.height);
      makeOpaque(dst, dstStride, p.width, p.height);
      break;
    case RawFormat::YUY2:
      result = libyuv::YUY2ToARGB(y.data, y.stride, dst, dstStride, p.width, p.height);
      break;
    case RawFormat::UYVY:
      result = libyuv::UYVYToARGB(y.data, y.stride, dst, dstStride, p.width, p.height);
      break;
    case RawFormat::NV12:
      result = libyuv::NV12ToARGBMatrix(y.data, y.stride, u.data, u.stride, dst, dstStride, constants,
                                        p.width, p.height);
      break;
    case RawFormat::I420:
      result = libyuv::I420ToARGBMatrix(y.data, y.stride, u.data, u.stride, v.data, v.stride, dst, dstStride,
                                        constants, p.width, p.height);
      break;
  }
  if (result != 0) return Error{fillSentence(kCannotConvertPicture, {rawFormatName(p.format)})};
  return {};
}

}  // namespace fw
