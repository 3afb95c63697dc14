#pragma once

// The frame as the preview shows it: scaled on the CPU, from the memory it arrived in, to the size
// it takes in the view, and uploaded into a texture of that size. A 1920x1080 frame in a 640x360
// view so costs the preview a ninth of a full upload, and the frame's own texture is not made for
// it.

#include "platform/gl/GLObjects.h"
#include "platform/sharing/Syphon.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace fw {

// The size in whole pixels that the preview gives a `frame` in a `drawable` (both in pixels): what
// the preview quad covers there, at most the frame's own size (the CPU never scales up; GL does).
// Empty when the preview would not show the frame.
FrameSize previewPictureSize(FrameSize frame, FrameSize drawable);

// Main thread; GL calls need `context` current.
class PreviewPicture {
 public:
  explicit PreviewPicture(std::shared_ptr<GLContext> context) : context_(std::move(context)) {}

  struct Texture {
    GLuint name = 0;  // a GL_TEXTURE_RECTANGLE, texel row 0 the picture's bottom row; 0: none
    FrameSize size;   // in texels
  };
  // A texture showing `image` at previewPictureSize(its size, drawable), scaled and uploaded unless
  // it shows that image at that size already. None when the image has no CPU pixels of its size,
  // or when nothing would show: the preview then draws the image's own texture. Leaves the unpack
  // state as it found it and no rectangle texture bound.
  Texture textureFor(const std::shared_ptr<SyphonImage>& image, FrameSize drawable);

  // Pictures scaled and uploaded so far.
  std::uint64_t uploads() const { return uploads_; }

 private:
  std::shared_ptr<GLContext> context_;
  GLTexture texture_;
  FrameSize textureSize_;             // of texture_'s image
  std::weak_ptr<SyphonImage> shown_;  // the image texture_ holds, at textureSize_
  std::vector<std::uint8_t> pixels_;
  std::uint64_t uploads_ = 0;
};

}  // namespace fw
