/*
 * Changes pixel-store parameters or a binding on construction and undoes the change in the
 * destructor. The two helpers undo differently: ScopedPixelStore first reads the old values from
 * the context and puts them back, while ScopedBind reads nothing and leaves 0 bound. namesOf()
 * maps a transfer direction to its GL enums, so the same code serves packing and unpacking.
 */
#include "platform/gl/GLState.h"

namespace fw {

namespace {

// For the pixel buffer, `buffer` is the target given to glBindBuffer and `bufferBinding` the name
// that queries what is bound there.
struct PixelStoreNames {
  GLenum rowLength, alignment, skipRows, skipPixels, buffer, bufferBinding;
};

PixelStoreNames namesOf(PixelTransfer direction) {
  if (direction == PixelTransfer::Pack) {
    return {GL_PACK_ROW_LENGTH,  GL_PACK_ALIGNMENT,    GL_PACK_SKIP_ROWS,
            GL_PACK_SKIP_PIXELS, GL_PIXEL_PACK_BUFFER, GL_PIXEL_PACK_BUFFER_BINDING};
  }
  return {GL_UNPACK_ROW_LENGTH,  GL_UNPACK_ALIGNMENT,    GL_UNPACK_SKIP_ROWS,
          GL_UNPACK_SKIP_PIXELS, GL_PIXEL_UNPACK_BUFFER, GL_PIXEL_UNPACK_BUFFER_BINDING};
}

void apply(QOpenGLFunctions_3_2_Core* f, const PixelStoreNames& n, const PixelStore& store) {
  f->glPixelStorei(n.rowLength, store.rowLength);
  f->glPixelStorei(n.alignment, store.alignment);
  f->glPixelStorei(n.skipRows, store.skipRows);
  f->glPixelStorei(n.skipPixels, store.skipPixels);
}

}  // namespace

PixelStore currentPixelStore(QOpenGLFunctions_3_2_Core* f, PixelTransfer direction) {
  const PixelStoreNames n = namesOf(direction);
  PixelStore store;
  f->glGetIntegerv(n.rowLength, &store.rowLength);
  f->glGetIntegerv(n.alignment, &store.alignment);
  f->glGetIntegerv(n.skipRows, &store.skipRows);
  f->glGetIntegerv(n.skipPixels, &store.skipPixels);
  return store;
}

ScopedPixelStore::ScopedPixelStore(QOpenGLFunctions_3_2_Core* f, PixelTransfer direction,
                                   const PixelStore& store)
    : f_(f), direction_(direction), saved_(currentPixelStore(f, direction)) {
  const PixelStoreNames n = namesOf(direction);
  // Both saves must precede the first change: the parameters in the initialiser list, the buffer
  // binding here, ahead of the unbind.
  f_->glGetIntegerv(n.bufferBinding, &savedBuffer_);
  // With a pixel buffer bound, GL would take a transfer's pointer as an offset into that buffer.
  f_->glBindBuffer(n.buffer, 0);
  apply(f_, n, store);
}

ScopedPixelStore::~ScopedPixelStore() {
  const PixelStoreNames n = namesOf(direction_);
  apply(f_, n, saved_);
  f_->glBindBuffer(n.buffer, static_cast<GLuint>(savedBuffer_));
}

ScopedBind::ScopedBind(QOpenGLFunctions_3_2_Core* f, GLBindingPoint point, GLuint name)
    : f_(f), point_(point) {
  bind(name);
}

// After an inner scope on the same point ends, 0 is bound there, not the outer scope's name.
ScopedBind::~ScopedBind() { bind(0); }

void ScopedBind::bind(GLuint name) const {
  switch (point_) {
    case GLBindingPoint::Framebuffer:
      f_->glBindFramebuffer(GL_FRAMEBUFFER, name);
      break;
    case GLBindingPoint::ArrayBuffer:
      f_->glBindBuffer(GL_ARRAY_BUFFER, name);
      break;
    case GLBindingPoint::Texture2D:
      f_->glBindTexture(GL_TEXTURE_2D, name);
      break;
    case GLBindingPoint::TextureRectangle:
      f_->glBindTexture(GL_TEXTURE_RECTANGLE, name);
      break;
    case GLBindingPoint::VertexArray:
      f_->glBindVertexArray(name);
      break;
    case GLBindingPoint::Program:
      f_->glUseProgram(name);
      break;
  }
}

}  // namespace fw
