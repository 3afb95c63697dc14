#include "tests/support/TestTarget.h"

#include <cstring>

namespace fw::test {

std::uint32_t markedPicture(int x, int y) {
  if (x == 0) return kRed;
  return y == 0 ? kGreen : kBlue;
}

GLint boundFramebuffer(QOpenGLFunctions_3_2_Core* f) {
  GLint fb = -1;
  f->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
  return fb;
}

std::vector<GLint> viewport(QOpenGLFunctions_3_2_Core* f) {
  std::vector<GLint> v(4);
  f->glGetIntegerv(GL_VIEWPORT, v.data());
  return v;
}

TestTarget::TestTarget(const std::shared_ptr<GLContext>& context, int width, int height)
    : context_(context), width_(width), height_(height) {
  QOpenGLFunctions_3_2_Core* f = context->functions();
  GLuint name = 0;
  f->glGenTextures(1, &name);
  texture_ = GLTexture(context, name);
  f->glBindTexture(GL_TEXTURE_2D, name);
  f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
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
  f->glReadPixels(0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, out.data());
  f->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  return out;
}

std::uint32_t TestTarget::pixel(int x, int yFromBottom) const {
  return pixels()[static_cast<std::size_t>(yFromBottom) * width_ + x];
}

MemoryFrame::MemoryFrame(int width, int height, const PixelRule& picture, std::size_t padding,
                         bool topRowFirst)
    : width_(width), height_(height), stride_(std::size_t(width) * 4 + padding), topRowFirst_(topRowFirst) {
  bytes_.resize(stride_ * std::size_t(height));
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = picture(x, topRowFirst ? row : height - 1 - row);
      std::memcpy(bytes_.data() + std::size_t(row) * stride_ + std::size_t(x) * 4, &p, 4);
    }
  }
}

std::shared_ptr<FakeFrameImage> MemoryFrame::image() const {
  return std::make_shared<FakeFrameImage>(
      FrameSize{double(width_), double(height_)},
      FramePixels{bytes_.data(), stride_, std::uint32_t(width_), std::uint32_t(height_), topRowFirst_});
}

}  // namespace fw::test
