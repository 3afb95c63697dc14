#include "view/PreviewPicture.h"

#include "platform/gl/GLState.h"
#include "platform/video/PictureScale.h"
#include "view/FitExtents.h"

#include <algorithm>
#include <cmath>

namespace fw {

namespace {

bool sameImage(const std::weak_ptr<SyphonImage>& a, const std::shared_ptr<SyphonImage>& b) {
  return !a.expired() && !a.owner_before(b) && !b.owner_before(a);
}

// A side of the preview picture: the quad's extent in pixels (fitExtents makes it whole, give or
// take float rounding), within the drawable and the frame.
double side(float extent, double drawable, double frame) {
  const double pixels = std::round(double(extent) * drawable);
  return std::clamp(pixels, 1.0, std::min(std::floor(drawable), frame));
}

}  // namespace

FrameSize previewPictureSize(FrameSize frame, FrameSize drawable) {
  const FitExtents e = fitExtents(frame.width, frame.height, drawable.width, drawable.height);
  if (!(e.x > 0 && e.y > 0) || drawable.width < 1 || drawable.height < 1) return {};
  return {side(e.x, drawable.width, frame.width), side(e.y, drawable.height, frame.height)};
}

PreviewPicture::Texture PreviewPicture::textureFor(const std::shared_ptr<SyphonImage>& image,
                                                   FrameSize drawable) {
  if (!image || !context_) return {};
  const std::optional<FramePixels> pixels = image->cpuPixels();
  const FrameSize frame = image->textureSize();
  if (!pixels || pixels->data == nullptr || FrameSize{double(pixels->width), double(pixels->height)} != frame)
    return {};
  const FrameSize size = previewPictureSize(frame, drawable);
  if (size.width < 1 || size.height < 1) return {};
  if (texture_ && textureSize_ == size && sameImage(shown_, image)) return {texture_.get(), size};

  const int width = int(size.width), height = int(size.height);
  const std::size_t rowBytes = std::size_t(width) * 4;
  pixels_.resize(rowBytes * std::size_t(height));
  if (!scalePicture32(pixels->data, pixels->stride, int(pixels->width), int(pixels->height), pixels_.data(),
                      rowBytes, width, height))
    return {};

  QOpenGLFunctions_3_2_Core* f = context_->functions();
  if (!texture_ || textureSize_ != size) {
    texture_.reset();
    GLuint name = 0;
    f->glGenTextures(1, &name);
    if (name == 0) return {};
    texture_ = GLTexture(context_, name);
    ScopedBind bind(f, GLBindingPoint::TextureRectangle, name);
    f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    f->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    nullptr);
    textureSize_ = size;
  }
  {
    ScopedPixelStore unpack(f, PixelTransfer::Unpack, PixelStore{.rowLength = 0, .alignment = 4});
    ScopedBind bind(f, GLBindingPoint::TextureRectangle, texture_.get());
    f->glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                       pixels_.data());
  }
  shown_ = image;
  ++uploads_;
  return {texture_.get(), size};
}

}  // namespace fw
