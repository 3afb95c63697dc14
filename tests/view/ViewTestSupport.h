#pragma once

// GL fixtures for the view's tests: a frame image over a rectangle texture of known pixels and
// an offscreen target to render into and read back. Pixels are 32-bit values 0xAARRGGBB, which
// is B, G, R, A in memory on this machine, as GL_BGRA with GL_UNSIGNED_INT_8_8_8_8_REV has them.

#include "platform/gl/GLObjects.h"
#include "platform/sharing/Syphon.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace fw::test {

constexpr std::uint32_t kRed = 0xFFFF0000u;
constexpr std::uint32_t kGreen = 0xFF00FF00u;
constexpr std::uint32_t kBlue = 0xFF0000FFu;
constexpr std::uint32_t kBlack = 0xFF000000u;

// The colour of picture pixel (x, y), y counted from the picture's top row.
using Picture = std::function<std::uint32_t(int x, int y)>;

// A frame image as the frame client hands them out: a GL_TEXTURE_RECTANGLE in `context` whose
// texel row 0 is the picture's bottom row. Create and destroy with `context` current.
class TestImage : public SyphonImage {
 public:
  TestImage(const std::shared_ptr<GLContext>& context, int width, int height, const Picture& picture);
  GLuint textureName() const override {
    ++textureNameCalls;
    return texture_.get();
  }
  FrameSize textureSize() const override { return size_; }
  // How often a draw asked for the texture: a frame client uploads on the first ask.
  mutable int textureNameCalls = 0;

 private:
  GLTexture texture_;
  FrameSize size_;
};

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

}  // namespace fw::test
