#pragma once

#include "platform/gl/GLContext.h"

#include <memory>
#include <utility>

namespace fw {

enum class GLKind { Texture, Framebuffer, Buffer, VertexArray, Program };

// Sole owner of one GL object name in a given context. Deletes it with that context made
// current (and the previous context restored), never while another context is current.
// A name of 0 means no object. Move-only; main thread only.
template <GLKind Kind>
class GLObject {
 public:
  GLObject() = default;
  GLObject(std::shared_ptr<GLContext> context, GLuint name) : context_(std::move(context)), name_(name) {}
  GLObject(GLObject&& other) noexcept
      : context_(std::move(other.context_)), name_(std::exchange(other.name_, 0)) {}
  GLObject& operator=(GLObject&& other) noexcept {
    if (this != &other) {
      reset();
      context_ = std::move(other.context_);
      name_ = std::exchange(other.name_, 0);
    }
    return *this;
  }
  GLObject(const GLObject&) = delete;
  GLObject& operator=(const GLObject&) = delete;
  ~GLObject() { reset(); }

  GLuint get() const { return name_; }
  explicit operator bool() const { return name_ != 0; }
  const std::shared_ptr<GLContext>& context() const { return context_; }

  void reset() {
    if (name_ != 0 && context_) {
      ScopedContext scope(context_);
      QOpenGLFunctions_3_2_Core* f = context_->functions();
      switch (Kind) {
        case GLKind::Texture:
          f->glDeleteTextures(1, &name_);
          break;
        case GLKind::Framebuffer:
          f->glDeleteFramebuffers(1, &name_);
          break;
        case GLKind::Buffer:
          f->glDeleteBuffers(1, &name_);
          break;
        case GLKind::VertexArray:
          f->glDeleteVertexArrays(1, &name_);
          break;
        case GLKind::Program:
          f->glDeleteProgram(name_);
          break;
      }
    }
    name_ = 0;
    context_.reset();
  }

 private:
  std::shared_ptr<GLContext> context_;
  GLuint name_ = 0;
};

using GLTexture = GLObject<GLKind::Texture>;
using GLFramebuffer = GLObject<GLKind::Framebuffer>;
using GLBuffer = GLObject<GLKind::Buffer>;
using GLVertexArray = GLObject<GLKind::VertexArray>;
using GLProgram = GLObject<GLKind::Program>;

}  // namespace fw
