#pragma once

// Scoped GL state for code that shares one context with others (the view, the output target, the
// frame client's uploads): each helper sets some state for a scope and, when the scope ends, puts
// back what the others rely on. All of them take the context's functions and expect that context
// to be current for their whole life; main thread.

#include <QOpenGLFunctions_3_2_Core>

namespace fw {

// Parameters of pixel transfers between client memory and GL (glPixelStorei).
struct PixelStore {
  GLint rowLength = 0;  // pixels from one row's start to the next; 0: the width of the transfer
  GLint alignment = 4;  // each row starts on a multiple of this many bytes: 1, 2, 4 or 8
  GLint skipRows = 0;
  GLint skipPixels = 0;
  friend bool operator==(const PixelStore&, const PixelStore&) = default;
};

// Pack: reads from GL into memory (glReadPixels). Unpack: writes from memory into GL (glTexImage2D,
// glTexSubImage2D).
enum class PixelTransfer { Pack, Unpack };

// The pixel-store parameters of one direction as the context has them now.
PixelStore currentPixelStore(QOpenGLFunctions_3_2_Core* f, PixelTransfer direction);

// Sets the parameters of one direction and unbinds that direction's pixel buffer, so that the
// pointers given to transfers in the scope are client memory. The destructor restores the previous
// parameters and buffer binding: a splash upload must not leave its row length to the next frame
// upload. Move-less and copy-less; lives on the stack.
class ScopedPixelStore {
 public:
  ScopedPixelStore(QOpenGLFunctions_3_2_Core* f, PixelTransfer direction, const PixelStore& store);
  ~ScopedPixelStore();
  ScopedPixelStore(const ScopedPixelStore&) = delete;
  ScopedPixelStore& operator=(const ScopedPixelStore&) = delete;

 private:
  QOpenGLFunctions_3_2_Core* f_;
  PixelTransfer direction_;
  PixelStore saved_;
  GLint savedBuffer_ = 0;
};

// Where ScopedBind binds.
enum class GLBindingPoint {
  Framebuffer,       // GL_FRAMEBUFFER
  ArrayBuffer,       // GL_ARRAY_BUFFER
  Texture2D,         // GL_TEXTURE_2D on the active texture unit
  TextureRectangle,  // GL_TEXTURE_RECTANGLE on the active texture unit
  VertexArray,
  Program,  // glUseProgram
};

// Binds `name` at `point` for a scope and binds 0 there again when the scope ends: everything that
// shares the context finds nothing of ours bound, as it expects. Scopes of different points nest
// in any order; two scopes of the same point must nest properly.
class ScopedBind {
 public:
  ScopedBind(QOpenGLFunctions_3_2_Core* f, GLBindingPoint point, GLuint name);
  ~ScopedBind();
  ScopedBind(const ScopedBind&) = delete;
  ScopedBind& operator=(const ScopedBind&) = delete;

 private:
  void bind(GLuint name) const;
  QOpenGLFunctions_3_2_Core* f_;
  GLBindingPoint point_;
};

}  // namespace fw
