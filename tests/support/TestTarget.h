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
