#pragma once

// Test pictures whose every pixel can be predicted from the frame number, so that a reader can
// check what arrived. Pixels are BGRA, top row first, rows packed (stride = width * 4).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fw::publish {

enum class Pattern { Solid, LeftColumn, Bars, Moving, Quadrants, Demo };

std::optional<Pattern> patternByName(const std::string& name);

// 0xRRGGBB from "RRGGBB" (an optional leading '#' is accepted).
std::optional<std::uint32_t> parseColor(const std::string& text);

struct PatternColors {
  std::uint32_t color = 0x0000FF;      // solid, and all but the left column
  std::uint32_t leftColor = 0xFF0000;  // the left column
};

// Colours of the eight bars, left to right: white, yellow, cyan, green, magenta, red, blue, black.
extern const std::uint32_t kBarColors[8];

// The colour (0xRRGGBB) of pixel (x, y), y counted from the top, in frame `frame` (0 first).
// Moving: an 8 pixel wide white bar on black whose left edge is at (frame * 4) mod width.
// Quadrants: top left red, top right green, bottom left blue, bottom right white.
// Demo: the eight bars, with a black band at the top that reads "FRAMEWELL" and the frame
// number (six digits, modulo 1000000) in white left to right, and a black band at the bottom in
// which a white square moves to the right; see demoLayout(). Text that reads backwards shows a
// mirrored picture, text at the bottom one upside down.
std::uint32_t patternPixel(Pattern pattern, const PatternColors& colors, std::uint32_t width,
                           std::uint32_t height, std::uint64_t frame, std::uint32_t x, std::uint32_t y);

// Where the demo pattern puts things in a picture of this size: the glyphs are 5 x 7 cells of
// `scale` pixels, one cell apart, starting one cell from the top left corner.
struct DemoLayout {
  std::uint32_t scale = 1;
  std::uint32_t topBand = 0;     // rows [0, topBand) are the text band
  std::uint32_t bottomBand = 0;  // rows [height - bottomBand, height) are the square's band
  std::uint32_t square = 0;      // side of the moving square
};
DemoLayout demoLayout(std::uint32_t width, std::uint32_t height);

// The demo pattern's text for frame `frame`: "FRAMEWELL 000042".
std::string demoText(std::uint64_t frame);

// Fills `pixels` (resized to width * height * 4) with frame `frame`.
void renderPattern(Pattern pattern, const PatternColors& colors, std::uint32_t width, std::uint32_t height,
                   std::uint64_t frame, std::vector<std::uint8_t>& pixels);

}  // namespace fw::publish
