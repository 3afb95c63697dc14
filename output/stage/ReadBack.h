#pragma once

// Reading the output render back into a caller's BGRA buffer.

#include "platform/sharing/Syphon.h"

#include <QOpenGLFunctions_3_2_Core>

#include <cstdint>
#include <functional>

namespace fw {

// Where a frame of `size` goes in a buffer of `pixelDataSize` bytes whose rows start
// `pixelDataRowBytes` apart: trunc(width) x trunc(height) pixels of 4 bytes, row y at y times the
// row stride (rowBytes / 4 pixels; 0 means rows back to back).
struct ReadBackLayout {
  GLint width = 0;
  GLint height = 0;
  GLint rowLength = 0;         // GL_PACK_ROW_LENGTH for the read
  std::uint64_t rowBytes = 0;  // bytes from one row's start to the next
  std::uint64_t extent = 0;    // bytes from the first row's start to the end of the last row's pixels
  // The buffer holds fw x fh x 4 bytes and every row at its stride; a stride shorter than a row
  // would overlap the rows, and one wider than the buffer allows would write past its end.
  bool fits = false;
};
ReadBackLayout readBackLayout(FrameSize size, std::uint32_t pixelDataSize, std::uint32_t pixelDataRowBytes);

// Reads the bound framebuffer's first layout.height rows (GL's row 0 first) into `pixelData`
// (GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV) and makes every other byte of the buffer 0: the bytes
// past each row's pixels and the tail. `drainErrors` drains and logs pending GL errors and says how
// many there were; it runs before and after the read, and errors after it mean the read wrote
// nothing, so then the whole buffer is 0. The pack state is left as it was. Needs layout.fits.
void readBackBGRA(QOpenGLFunctions_3_2_Core* f, const ReadBackLayout& layout, std::uint8_t* pixelData,
                  std::uint32_t pixelDataSize, const std::function<int()>& drainErrors);

}  // namespace fw
