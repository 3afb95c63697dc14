#pragma once

// The frame client's textures: uploads of frame pixels into rectangle textures of its context,
// and the textures that images let go, kept for the next frames. Part of the client's inside.

#include "platform/gl/GLObjects.h"
#include "platform/sharing/SyphonImage.h"

#include <QString>

#include <memory>
#include <utility>
#include <vector>

namespace fw::sharing {

// Main thread only.
class TexturePool {
 public:
  // `context` may be null: then nothing is ever uploaded.
  explicit TexturePool(std::shared_ptr<GLContext> context) : context_(std::move(context)) {}

  // A GL_TEXTURE_RECTANGLE holding `pixels` (texel row 0 is their row 0, the picture's bottom
  // row), made from a released texture when there is one (preferably of the same size). Makes
  // the context current and restores the previous one; the bindings and pixel-store state it
  // touches are restored too. Empty, with a line in the log naming server `id`, when the GL
  // cannot take the frame.
  GLTexture upload(const FramePixels& pixels, const QString& id);

  // A texture whose image is gone; kept for reuse while there is room, deleted otherwise.
  void giveBack(GLTexture texture, FrameSize size);

 private:
  std::shared_ptr<GLContext> context_;
  std::vector<std::pair<GLTexture, FrameSize>> free_;
};

}  // namespace fw::sharing
