/*
 * Builds an offscreen colour target, a texture attached to a framebuffer, and copies its pixels
 * back to memory. The context must be current for construction and for each read, since GL calls
 * act on the current one.
 */
#include "tests/support/TestTarget.h"

namespace fw::test {

TestTarget::TestTarget(const std::shared_ptr<GLContext>& context, int width, int height)
    : context_(context), width_(width), height_(height) {
  QOpenGLFunctions_3_2_Core* f = context->functions();
  GLuint name = 0;
  f->glGenTextures(1, &name);
  texture_ = GLTexture(context, name);
  f->glBindTexture(GL_TEXTURE_2D, name);
  // The null pointer only reserves storage: the pixels are undefined until a test clears or draws.
  f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
  // The default minifying filter needs mipmaps, and this texture has level 0 only.
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  f->glBindTexture(GL_TEXTURE_2D, 0);
  name = 0;
  f->glGenFramebuffers(1, &name);
  framebuffer_ = GLFramebuffer(context, name);
  f->glBindFramebuffer(GL_FRAMEBUFFER, name);
  f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_.get(), 0);
  f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

std::vector<std::uint32_t> TestTarget::pixels() const {
  QOpenGLFunctions_3_2_Core* f = context_->functions();
  std::vector<std::uint32_t> out(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
  GLint previous = 0;
  f->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  f->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_.get());
  f->glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // This format packs each pixel as 0xAARRGGBB in a native integer, so opaque red reads
  // 0xFFFF0000.
  f->glReadPixels(0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, out.data());
  f->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  return out;
}

std::uint32_t TestTarget::pixel(int x, int yFromBottom) const {
  // Reads back the whole target per call. At width 4, pixel (1, 2) is element 2 * 4 + 1 = 9; both
  // coordinates must lie inside the target.
  return pixels()[static_cast<std::size_t>(yFromBottom) * width_ + x];
}

}  // namespace fw::test
