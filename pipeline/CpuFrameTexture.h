#pragma once

// A texture for a frame that arrived without one (see FrameSource.h).

#include "platform/gl/GLObjects.h"
#include "platform/sharing/Syphon.h"

#include <memory>

namespace fw {

// `frame` with a GL_TEXTURE_RECTANGLE of its CPU pixels in `context`, texel row 0 the picture's
// bottom row whatever the pixels' row order, uploaded on the first textureName() call (so a frame
// that is never drawn is never uploaded) with `context` made current and the previous one
// restored. textureName() is 0 when the pixels are missing, do not match the whole-number
// texture size, or exceed the GL's texture limit; the log says why for the first such frame of
// those that share `logged` (one source's). Main thread.
class CpuFrameTexture final : public SyphonImage {
 public:
  CpuFrameTexture(std::shared_ptr<SyphonImage> frame, std::shared_ptr<GLContext> context,
                  std::shared_ptr<bool> logged);
  ~CpuFrameTexture() override;

  GLuint textureName() const override;
  FrameSize textureSize() const override { return frame_->textureSize(); }
  std::optional<FramePixels> cpuPixels() const override { return frame_->cpuPixels(); }

 private:
  void upload() const;

  std::shared_ptr<SyphonImage> frame_;
  std::shared_ptr<GLContext> context_;
  std::shared_ptr<bool> logged_;
  mutable GLTexture texture_;
  mutable bool uploaded_ = false;
};

}  // namespace fw
