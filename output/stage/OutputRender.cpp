#include "output/stage/OutputRender.h"

#include "output/stage/ReadBack.h"
#include "platform/foundation/SystemLog.h"
#include "platform/gl/GLState.h"
#include "view/FitExtents.h"
#include "view/Quad.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace fw {

namespace {

constexpr int kMaxErrorsPerDrain = 64;

// A positive whole number of texels that GL can address.
bool wholeTexels(double v) {
  return v >= 1.0 && v <= double(std::numeric_limits<GLint>::max()) && std::floor(v) == v;
}

}  // namespace

int drainGLErrors(const std::function<GLenum()>& nextError) {
  int logged = 0;
  for (; logged < kMaxErrorsPerDrain; ++logged) {
    const GLenum error = nextError();
    if (error == GL_NO_ERROR) break;
    systemLog(QString::asprintf("OpenGL Error %04X\n", static_cast<unsigned>(error)));
  }
  return logged;
}

OutputRender::OutputRender(ShaderSources sources, ErrorHandler onError)
    : sources_(std::move(sources)), onError_(std::move(onError)) {}

// Each GL object deletes itself with its context current and restores what was current.
OutputRender::~OutputRender() = default;

void OutputRender::prepareOpenGL(const std::shared_ptr<GLContext>& context) {
  program_.reset();
  vao_.reset();
  vbo_.reset();
  context_ = context;
  if (!context_) return;
  QuadProgram made = prepareQuadProgram(context_, sources_);
  if (!made.program) {
    if (onError_) onError_();
    return;
  }
  program_ = std::move(made.program);
  vao_ = std::move(made.vertexArray);
  vbo_ = std::move(made.vertexBuffer);
  alpha_ = made.alpha;
  if (!made.attributesFound && onError_) onError_();
}

void OutputRender::LogGLErrors() {
  if (!context_ || !context_->isCurrent()) return;
  QOpenGLFunctions_3_2_Core* f = context_->functions();
  drainGLErrors([f] { return f->glGetError(); });
}

void OutputRender::RenderCurrentImageIntoFBO(const SyphonImage* image, bool mirror, GLuint framebuffer,
                                             void* pixelData, std::uint32_t pixelDataSize,
                                             std::uint32_t pixelDataRowBytes) {
  if (!context_ || !context_->isCurrent()) return;
  QOpenGLFunctions_3_2_Core* f = context_->functions();

  GLint viewport[4] = {0, 0, 0, 0};
  f->glGetIntegerv(GL_VIEWPORT, viewport);
  {
    ScopedBind target(f, GLBindingPoint::Framebuffer, framebuffer);
    LogGLErrors();

    FrameSize size;
    if (image) {
      size = image->textureSize();
      f->glViewport(0, 0, truncatedPixels(size.width), truncatedPixels(size.height));
      const FrameSize again = image->textureSize();
      if (vbo_) {
        uploadQuad(f, vbo_.get(),
                   outputQuad(fitExtents(size.width, size.height, again.width, again.height), size, mirror));
      }
    }

    f->glClearColor(0, 0, 0, 1);
    f->glClear(GL_COLOR_BUFFER_BIT);

    if (image) {
      if (program_ && vao_) {
        // A frame of whole texels fills the target one texel per pixel: every fragment samples a
        // texel's centre, where nearest gives what linear gives, about a millisecond cheaper per
        // 1920x1080 frame on a software rasteriser.
        drawQuad(f, {.program = program_.get(),
                     .alphaLocation = static_cast<GLint>(alpha_),
                     .vertexArray = vao_.get(),
                     .texture = image->textureName(),
                     .nearest = wholeTexels(size.width) && wholeTexels(size.height)});
      }
      auto* bytes = static_cast<std::uint8_t*>(pixelData);
      const ReadBackLayout layout = readBackLayout(size, pixelDataSize, pixelDataRowBytes);
      if (layout.fits && bytes != nullptr) {
        readBackBGRA(f, layout, bytes, pixelDataSize,
                     [f] { return drainGLErrors([f] { return f->glGetError(); }); });
      } else if (bytes != nullptr) {
        std::memset(bytes, 0, pixelDataSize);
      }
    }
  }
  if (image) LogGLErrors();
  f->glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

}  // namespace fw
