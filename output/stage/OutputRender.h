#pragma once

// The GL road's render object: draws a frame image into the output target at the frame's own
// size, upside down so that the read-back delivers the picture's top row first, mirrored left to
// right on request, and reads it back as BGRA into the output stage's buffer. It has GL objects
// of its own (program, vertex array, vertex buffer) in the target's context, so the preview's
// geometry is never disturbed by an output render.

#include "platform/gl/GLContext.h"
#include "platform/gl/GLObjects.h"
#include "platform/sharing/Syphon.h"
#include "view/ShaderProgram.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace fw {

// Drains the pending GL errors that `nextError` reports (GL_NO_ERROR: none left) into the system
// log, one "OpenGL Error %04X" line each, in the order reported, at most 64 per call so that a lost
// context that reports an error on every call cannot hang it. Returns how many it logged.
int drainGLErrors(const std::function<GLenum()>& nextError);

// Main thread only.
class OutputRender {
 public:
  // Called with "OpenGL Error" when a preparation fails; the owner shows it.
  using ErrorHandler = std::function<void()>;

  explicit OutputRender(ShaderSources sources = builtInShaderSources(), ErrorHandler onError = {});
  virtual ~OutputRender();
  OutputRender(const OutputRender&) = delete;
  OutputRender& operator=(const OutputRender&) = delete;

  // Makes the program, vertex array and vertex buffer again in `context`, which must be current,
  // dropping the earlier ones: any number of preparations leaves one of each. A failure leaves
  // none and reports through the error handler.
  virtual void prepareOpenGL(const std::shared_ptr<GLContext>& context);

  // Renders `image` (mirrored when `mirror` is set) into `framebuffer`, whose colour attachment is
  // at least the image's size, and reads it back into `pixelData` as BGRA, top row first, rows
  // `pixelDataRowBytes` apart, with the bytes between rows and after the last one 0. It is read
  // into only when all rows fit in `pixelDataSize` bytes; otherwise the buffer is all 0. Without
  // an image the target is cleared to opaque black and the buffer left untouched. The context of
  // the last preparation must be current; the viewport is restored and framebuffer 0 left bound.
  virtual void RenderCurrentImageIntoFBO(const SyphonImage* image, bool mirror, GLuint framebuffer,
                                         void* pixelData, std::uint32_t pixelDataSize,
                                         std::uint32_t pixelDataRowBytes);

 private:
  void LogGLErrors();

  ShaderSources sources_;
  ErrorHandler onError_;
  std::shared_ptr<GLContext> context_;
  GLProgram program_;
  GLVertexArray vao_;
  GLBuffer vbo_;
  GLuint alpha_ = static_cast<GLuint>(-1);
};

}  // namespace fw
