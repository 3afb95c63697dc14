#include "tools/publish/Patterns.h"

#include <cstring>

namespace fw::publish {

const std::uint32_t kBarColors[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                     0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

std::optional<Pattern> patternByName(const std::string& name) {
  if (name == "solid") return Pattern::Solid;
  if (name == "left-column") return Pattern::LeftColumn;
  if (name == "bars") return Pattern::Bars;
  if (name == "moving") return Pattern::Moving;
  if (name == "quadrants") return Pattern::Quadrants;
  return std::nullopt;
}

std::optional<std::uint32_t> parseColor(const std::string& text) {
  std::string s = text;
  if (!s.empty() && s[0] == '#') s.erase(0, 1);
  if (s.size() != 6) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : s) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * 16 + std::uint32_t(digit);
  }
  return value;
}

std::uint32_t patternPixel(Pattern pattern, const PatternColors& colors, std::uint32_t width,
                           std::uint32_t height, std::uint64_t frame, std::uint32_t x, std::uint32_t y) {
  switch (pattern) {
    case Pattern::Solid:
      return colors.color;
    case Pattern::LeftColumn:
      return x == 0 ? colors.leftColor : colors.color;
    case Pattern::Bars:
      return kBarColors[std::uint64_t(x) * 8 / width];
    case Pattern::Moving: {
      const std::uint64_t left = (frame * 4) % width;
      const std::uint64_t offset = (x + std::uint64_t(width) - left) % width;
      return offset < 8 ? 0xFFFFFF : 0x000000;
    }
    case Pattern::Quadrants: {
      const bool right = x >= width / 2;
      const bool bottom = y >= height / 2;
      if (!bottom) return right ? 0x00FF00 : 0xFF0000;
      return right ? 0xFFFFFF : 0x0000FF;
    }
  }
  return 0;
}

void renderPattern(Pattern pattern, const PatternColors& colors, std::uint32_t width, std::uint32_t height,
                   std::uint64_t frame, std::vector<std::uint8_t>& pixels) {
  pixels.resize(std::size_t(width) * height * 4);
  auto put = [](std::uint8_t* p, std::uint32_t rgb) {
    p[0] = std::uint8_t(rgb);
    p[1] = std::uint8_t(rgb >> 8);
    p[2] = std::uint8_t(rgb >> 16);
    p[3] = 0xFF;
  };
  // Every pattern except the quadrants is the same on every row: render one, copy it.
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = pixels.data() + std::size_t(y) * width * 4;
    if (y > 0 && pattern != Pattern::Quadrants) {
      std::memcpy(row, pixels.data(), std::size_t(width) * 4);
      continue;
    }
    if (y > 0 && y != height / 2) {
      std::memcpy(row, row - std::size_t(width) * 4, std::size_t(width) * 4);
      continue;
    }
    for (std::uint32_t x = 0; x < width; ++x)
      put(row + std::size_t(x) * 4, patternPixel(pattern, colors, width, height, frame, x, y));
  }
}

}  // namespace fw::publish
