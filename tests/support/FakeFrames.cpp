#include "tests/support/FakeFrames.h"

#include <vector>

namespace fw::test {

FakeFrameImage::FakeFrameImage(FrameSize size, std::optional<FramePixels> pixels, GLuint name)
    : size_(size), pixels_(pixels), name_(name) {}

FakeFrameImage::FakeFrameImage(const std::shared_ptr<GLContext>& context, int width, int height,
                               const PixelRule& picture)
    : size_{static_cast<double>(width), static_cast<double>(height)} {
  std::vector<std::uint32_t> texels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row) {
    // Texel row 0 is the picture's bottom: with height 720, row 0 asks the rule for y 719 and row
    // 719 for y 0.
    for (int x = 0; x < width; ++x)
      texels[static_cast<std::size_t>(row) * width + x] = picture(x, height - 1 - row);
  }
  // The GL calls below need this context current.
  ScopedContext scope(context);
  QOpenGLFunctions_3_2_Core* f = context->functions();
  GLuint name = 0;
  f->glGenTextures(1, &name);
  texture_ = GLTexture(context, name);
  f->glBindTexture(GL_TEXTURE_RECTANGLE, name);
  f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  f->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                  texels.data());
  f->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
}

}  // namespace fw::test
