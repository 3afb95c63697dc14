/*
 * Computes test pictures as plain arithmetic on position, picture size, colours and frame number,
 * so nothing is remembered between frames and a frame can be made on its own. The per-pixel
 * functions define what each picture looks like; renderPattern fills a buffer through them and
 * copies whole rows where it knows that they repeat. A pattern whose rows begin to differ
 * therefore needs the row rule there changed as well. The demo picture first needs a layout and a
 * text, which are worked out once per rendered frame and shared by its pixels.
 */
#include "tools/publish/Patterns.h"

#include <algorithm>
#include <cstring>

namespace fw::publish {

// The extern declaration in the header gives this array external linkage; a const array at
// namespace scope would otherwise be private to this file.
const std::uint32_t kBarColors[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                     0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

std::optional<Pattern> patternByName(const std::string& name) {
  if (name == "solid") return Pattern::Solid;
  if (name == "left-column") return Pattern::LeftColumn;
  if (name == "bars") return Pattern::Bars;
  if (name == "moving") return Pattern::Moving;
  if (name == "quadrants") return Pattern::Quadrants;
  if (name == "demo") return Pattern::Demo;
  return std::nullopt;
}

// Demands six characters after dropping one '#', which keeps the result within 24 bits. Digits of
// either case are taken: "#FF8000" gives 0xFF8000. An empty string, a short form such as "F80" or
// a second '#' gives nothing.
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

namespace {

// 5 x 7 glyphs, one byte per row (bit 4 is the left column), for the demo pattern's text.
struct Glyph {
  char c;
  std::uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x1B, 0x11}},
};
constexpr std::size_t kDemoTextLength = 16;  // "FRAMEWELL 000042"

// Needs column 0 to 4 and row 0 to 6, which demoPixel checks first; column 5 would make the shift
// count wrap. Row 1 of '1' is 0x0C, binary 01100, so columns 1 and 2 are lit. New text needs its
// letters in the table, or they come out blank.
bool glyphBit(char c, std::uint32_t column, std::uint32_t row) {
  for (const Glyph& g : kGlyphs) {
    if (g.c == c) return (g.rows[row] >> (4 - column) & 1) != 0;
  }
  return false;  // a blank
}

std::uint32_t demoPixel(const DemoLayout& layout, const std::string& text, std::uint32_t width,
                        std::uint32_t height, std::uint64_t frame, std::uint32_t x, std::uint32_t y) {
  if (y < layout.topBand) {
    // Cells of `scale` pixels; each character takes six columns, the text starts at cell (1, 1).
    const std::uint32_t cx = x / layout.scale, cy = y / layout.scale;
    // Besides leaving the margin blank, this keeps cx - 1 and cy - 1 below from wrapping, as they
    // are unsigned.
    if (cx < 1 || cy < 1 || cy > 7) return 0x000000;
    // At scale 13, x = 100 lies in cell 7, which gives index 1 and column 0: the left edge of the
    // second character.
    const std::uint32_t index = (cx - 1) / 6, column = (cx - 1) % 6;
    if (index >= kDemoTextLength || column == 5) return 0x000000;
    return glyphBit(text[index], column, cy - 1) ? 0xFFFFFF : 0x000000;
  }
  if (y >= height - layout.bottomBand) {
    const std::uint32_t top = height - layout.bottomBand + (layout.bottomBand - layout.square) / 2;
    const std::uint64_t left = (frame * 2 * layout.scale) % width;
    // Distance to the right of the square's left edge, around the picture's edge. The width is
    // added first so that the unsigned difference can't wrap: at width 1280 with left = 1270, x =
    // 5 gives 15, so the square reappears at the left while it leaves at the right.
    const std::uint64_t offset = (x + std::uint64_t(width) - left) % width;
    return y >= top && y < top + layout.square && offset < layout.square ? 0xFFFFFF : 0x000000;
  }
  return kBarColors[std::uint64_t(x) * 8 / width];
}

}  // namespace

DemoLayout demoLayout(std::uint32_t width, std::uint32_t height) {
  DemoLayout layout;
  // The text and a cell of margin on each side fit the width; the bands take at most half the
  // height, so that the bars stay visible.
  layout.scale = std::max<std::uint32_t>(
      1, std::min<std::uint32_t>(height / 40, std::uint32_t(width / (kDemoTextLength * 6 + 1))));
  // At 1280x720 the scale is min(18, 13) = 13, so the bands are 117 and 104 rows and the square is
  // 78. In very low pictures the scale stays 1 and the quarter-height caps crop the bands. The
  // square is capped by its band because demoPixel subtracts one from the other to centre it.
  layout.topBand = std::min(9 * layout.scale, height / 4);
  layout.bottomBand = std::min(8 * layout.scale, height / 4);
  layout.square = std::min(6 * layout.scale, layout.bottomBand);
  return layout;
}

// The modulo leaves at most six digits, so the count of padding zeros can't go below zero. The
// length must stay equal to kDemoTextLength, which demoPixel uses as its bound for indexing.
std::string demoText(std::uint64_t frame) {
  std::string digits = std::to_string(frame % 1000000);
  return "FRAMEWELL " + std::string(6 - digits.size(), '0') + digits;
}

std::uint32_t patternPixel(Pattern pattern, const PatternColors& colors, std::uint32_t width,
                           std::uint32_t height, std::uint64_t frame, std::uint32_t x, std::uint32_t y) {
  switch (pattern) {
    case Pattern::Solid:
      return colors.color;
    case Pattern::LeftColumn:
      return x == 0 ? colors.leftColor : colors.color;
    case Pattern::Bars:
      // With x < width the index is at most 7; the 64-bit product can't overflow. At width 1280
      // each bar is 160 pixels.
      return kBarColors[std::uint64_t(x) * 8 / width];
    case Pattern::Moving: {
      const std::uint64_t left = (frame * 4) % width;
      const std::uint64_t offset = (x + std::uint64_t(width) - left) % width;
      return offset < 8 ? 0xFFFFFF : 0x000000;
    }
    case Pattern::Quadrants: {
      // With an odd size the extra column or row goes to the right or bottom half: width 5 splits
      // into 2 and 3.
      const bool right = x >= width / 2;
      const bool bottom = y >= height / 2;
      if (!bottom) return right ? 0x00FF00 : 0xFF0000;
      return right ? 0xFFFFFF : 0x0000FF;
    }
    case Pattern::Demo:
      return demoPixel(demoLayout(width, height), demoText(frame), width, height, frame, x, y);
  }
  return 0;
}

void renderPattern(Pattern pattern, const PatternColors& colors, std::uint32_t width, std::uint32_t height,
                   std::uint64_t frame, std::vector<std::uint8_t>& pixels) {
  pixels.resize(std::size_t(width) * height * 4);
  auto put = [](std::uint8_t* p, std::uint32_t rgb) {
    // Lowest byte first turns 0xRRGGBB into the order B, G, R; alpha is opaque.
    p[0] = std::uint8_t(rgb);
    p[1] = std::uint8_t(rgb >> 8);
    p[2] = std::uint8_t(rgb >> 16);
    p[3] = 0xFF;
  };
  if (pattern == Pattern::Demo) {
    // Only the bands differ from row to row; the bars between them repeat the first bars row.
    const DemoLayout layout = demoLayout(width, height);
    const std::string text = demoText(frame);
    const std::uint32_t barsRow = layout.topBand;
    for (std::uint32_t y = 0; y < height; ++y) {
      std::uint8_t* row = pixels.data() + std::size_t(y) * width * 4;
      // The row barsRow itself must fail this test, as it is the one drawn pixel by pixel that the
      // later rows copy.
      if (y > barsRow && y < height - layout.bottomBand) {
        std::memcpy(row, pixels.data() + std::size_t(barsRow) * width * 4, std::size_t(width) * 4);
        continue;
      }
      for (std::uint32_t x = 0; x < width; ++x)
        put(row + std::size_t(x) * 4, demoPixel(layout, text, width, height, frame, x, y));
    }
    return;
  }
  // Every pattern except the quadrants is the same on every row: render one, copy it.
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = pixels.data() + std::size_t(y) * width * 4;
    if (y > 0 && pattern != Pattern::Quadrants) {
      std::memcpy(row, pixels.data(), std::size_t(width) * 4);
      continue;
    }
    // Quadrants change only at height / 2, so the other rows copy the one just above them.
    if (y > 0 && y != height / 2) {
      std::memcpy(row, row - std::size_t(width) * 4, std::size_t(width) * 4);
      continue;
    }
    for (std::uint32_t x = 0; x < width; ++x)
      put(row + std::size_t(x) * 4, patternPixel(pattern, colors, width, height, frame, x, y));
  }
}

}  // namespace fw::publish
