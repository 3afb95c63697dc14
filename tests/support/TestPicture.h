#pragma once

// The picture the camera tests (in the virtual machine and on PipeWire) send through the camera,
// and what a reader of the camera must get back. Top half: four bands of pure colours (the colour checks);
// bottom half: ramps in all three components (the byte-exact checks). Even width, height of at least 2.

#include "platform/video/Convert.h"

#include <array>
#include <cstdint>
#include <vector>

namespace fw::test {

// The top half's bands, left to right, as R, G, B.
inline constexpr std::array<std::array<int, 3>, 4> kBandColours{{
    {0x00, 0xFF, 0x00},  // green
    {0xFF, 0x00, 0x00},  // red
    {0x00, 0x00, 0xFF},  // blue
    {0x80, 0x80, 0x80},  // grey
}};

// The picture in UYVY, rows back to back, as the frame server sends it.
inline std::vector<std::uint8_t> testPictureUYVY(int width, int height) {
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * 4);
  std::vector<std::uint8_t> uyvy(static_cast<std::size_t>(width) * 2 * height);
  for (int x = 0; x < width; ++x) {
    const auto& c = kBandColours[static_cast<std::size_t>(x * 4 / width)];
    bgra[x * 4 + 0] = static_cast<std::uint8_t>(c[2]);
    bgra[x * 4 + 1] = static_cast<std::uint8_t>(c[1]);
    bgra[x * 4 + 2] = static_cast<std::uint8_t>(c[0]);
    bgra[x * 4 + 3] = 255;
  }
  // An unusable size gives no picture, which every check then finds wrong.
  for (int y = 0; y < height / 2; ++y) {
    if (!convertBGRAToUYVY(bgra.data(), width * 4, uyvy.data() + static_cast<std::size_t>(y) * width * 2,
                           width * 2, width, 1))
      return {};
  }
  for (int y = height / 2; y < height; ++y) {
    std::uint8_t* row = uyvy.data() + static_cast<std::size_t>(y) * width * 2;
    for (int x = 0; x < width; x += 2) {
      row[x * 2 + 0] = static_cast<std::uint8_t>(16 + (x * 3 + y) % 225);  // Cb
      row[x * 2 + 1] = static_cast<std::uint8_t>(16 + (x + 2 * y) % 220);  // Y'
      row[x * 2 + 2] = static_cast<std::uint8_t>(16 + (y * 5 + x) % 225);  // Cr
      row[x * 2 + 3] = static_cast<std::uint8_t>(16 + (x + 1 + 2 * y) % 220);
    }
  }
  return uyvy;
}

// The same picture as a V4L2 reader gets it: YUYV.
inline std::vector<std::uint8_t> testPictureYUYV(int width, int height) {
  std::vector<std::uint8_t> p = testPictureUYVY(width, height);
  for (std::size_t i = 0; i + 1 < p.size(); i += 2) std::swap(p[i], p[i + 1]);
  return p;
}

}  // namespace fw::test
