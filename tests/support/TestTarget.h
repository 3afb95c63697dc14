#pragma once

// GL fixtures for tests that render: colours (0xAARRGGBB, as tests/support/FakeFrames.h has
// them) and an offscreen target to render into and read back.

#include "platform/gl/GLObjects.h"
#include "tests/support/FakeFrames.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace fw::test {

constexpr std::uint32_t kRed = 0xFFFF0000u;
constexpr std::uint32_t kGreen = 0xFF00FF00u;
constexpr std::uint32_t kBlue = 0xFF0000FFu;
constexpr std::uint32_t kBlack = 0xFF000000u;

// Left column red, the rest of the top row green, everything else blue: the orientation and the
// mirroring both show.
std::uint32_t markedPicture(int x, int y);

// What the current context has bound as its framebuffer, and its viewport (x, y, width, height).
GLint boundFramebuffer(QOpenGLFunctions_3_2_Core* f);
std::vector<GLint> viewport(QOpenGLFunctions_3_2_Core* f);

// A framebuffer with a width x height BGRA colour texture.
class TestTarget {
 public:
  TestTarget(const std::shared_ptr<GLContext>& context, int width, int height);
  GLuint framebuffer() const { return framebuffer_.get(); }
  // The target's pixels, bottom row first, as GL stores them.
  std::vector<std::uint32_t> pixels() const;
  std::uint32_t pixel(int x, int yFromBottom) const;

 private:
  std::shared_ptr<GLContext> context_;
  GLTexture texture_;
  GLFramebuffer framebuffer_;
  int width_;
  int height_;
};

// A frame whose pixels are in memory only, as the frame client's slots hold them (bottom row
// first, or with `topRowFirst` as decoders give them; rows `padding` bytes longer than the
// picture's): it has no texture (textureName() gives 0), so a preview that draws it cannot have
// uploaded the whole frame.
class MemoryFrame {
 public:
  MemoryFrame(int width, int height, const PixelRule& picture, std::size_t padding = 0,
              bool topRowFirst = false);
  std::shared_ptr<FakeFrameImage> image() const;

 private:
  int width_, height_;
  std::size_t stride_;
  bool topRowFirst_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace fw::test
