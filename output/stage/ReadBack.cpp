/*
 * Turns a frame size and a caller's buffer into a checked row layout, then reads the bound
 * framebuffer into that buffer. readBackLayout() touches neither GL nor memory, so a caller can
 * look at `fits` first; readBackBGRA() relies on it and tests nothing again. Whatever the read
 * leaves unwritten ends up zero.
 */
#include "output/stage/ReadBack.h"

#include "platform/gl/GLState.h"
#include "view/FitExtents.h"

#include <cstring>
#include <limits>

namespace fw {

ReadBackLayout readBackLayout(FrameSize size, std::uint32_t pixelDataSize, std::uint32_t pixelDataRowBytes) {
  ReadBackLayout layout;
  layout.width = truncatedPixels(size.width);
  layout.height = truncatedPixels(size.height);
  layout.rowLength = static_cast<GLint>(pixelDataRowBytes / 4);
  const std::uint64_t stride =
      static_cast<std::uint64_t>(layout.rowLength == 0 ? layout.width : layout.rowLength);
  layout.rowBytes = stride * 4;
  const std::uint64_t pixelBytes = static_cast<std::uint64_t>(layout.width) * 4;
  // The last row counts only its pixels, not its padding. For 101 x 2 with rows 416 bytes apart:
  // 416 + 404 = 820.
  layout.extent =
      layout.height > 0 ? (static_cast<std::uint64_t>(layout.height) - 1) * layout.rowBytes + pixelBytes : 0;
  const bool rowsApart = layout.rowLength == 0 || layout.rowLength >= layout.width;
  // Uses the untruncated size, so 100.5 x 2 asks for 804 bytes although 800 are read; a NaN size
  // fails the comparison.
  layout.fits = static_cast<double>(pixelDataSize) >= size.width * size.height * 4.0 && rowsApart &&
                layout.extent <= pixelDataSize && layout.width > 0 && layout.height > 0;
  return layout;
}

void readBackBGRA(QOpenGLFunctions_3_2_Core* f, const ReadBackLayout& layout, std::uint8_t* pixelData,
                  std::uint32_t pixelDataSize, const std::function<int()>& drainErrors) {
  bool readFailed = false;
  {
    ScopedPixelStore pack(f, PixelTransfer::Pack, PixelStore{.rowLength = layout.rowLength, .alignment = 1});
    // Errors left from earlier calls would otherwise be counted against this read and blank a good
    // frame.
    drainErrors();
    f->glReadPixels(0, 0, layout.width, layout.height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixelData);
    readFailed = drainErrors() != 0;
  }
  if (readFailed) {
    std::memset(pixelData, 0, pixelDataSize);
    return;
  }
  // All zero but for what the read wrote: zeroing only the row ends and the tail gives the bytes of
  // zeroing everything first, without writing the frame twice.
  const std::uint64_t pixelBytes = static_cast<std::uint64_t>(layout.width) * 4;
  if (layout.rowBytes > pixelBytes) {
    // Stops before the last row, whose padding belongs to the tail cleared below.
    for (std::uint64_t y = 0; y + 1 < static_cast<std::uint64_t>(layout.height); ++y) {
      std::memset(pixelData + y * layout.rowBytes + pixelBytes, 0, layout.rowBytes - pixelBytes);
    }
  }
  std::memset(pixelData + layout.extent, 0, pixelDataSize - layout.extent);
}

}  // namespace fw
