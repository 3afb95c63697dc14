#include "view/SimpleImageView.h"

#include "platform/foundation/Info.h"
#include "platform/foundation/SystemLog.h"
#include "platform/gl/GLState.h"
#include "view/FitExtents.h"
#include "view/Quad.h"
#include "view/ReadBack.h"
#include "view/ViewSurface.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace fw {

namespace {

constexpr float kSplashInset = 0.8f;
// A lost context can report an error on every call; the drain must still end.
constexpr int kMaxErrorsPerDrain = 64;

double steadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A positive whole number of texels that GL can address.
bool wholeTexels(double v) {
  return v >= 1.0 && v <= double(std::numeric_limits<GLint>::max()) && std::floor(v) == v;
}

SimpleImageViewDependencies withDefaults(SimpleImageViewDependencies d) {
  if (!d.clock) d.clock = steadySeconds;
  if (!d.shaderSources) d.shaderSources = builtInShaderSources();
  if (!d.resourceDir) d.resourceDir = Info::main().resourceDir();
  return d;
}

}  // namespace

SimpleImageView::SimpleImageView(QWidget* parent, SimpleImageViewDependencies dependencies)
    : QObject(parent),
      _dependencies(withDefaults(std::move(dependencies))),
      _splashPictures(*_dependencies.resourceDir),
      _pacer([this] { displayPass(); }, [this] { return displayInterval(); }) {
  _context = GLContext::create();
  // An exposure asks for a display pass like any other: paced too, so that it never shows a frame
  // that the pacing would have skipped.
  auto* surface = new ViewSurface({.exposed = [this] { setNeedsDisplay(true); },
                                   .resized = [this] { reshape(); },
                                   .doubleClicked = [this] { emit doubleClicked(); }});
  surface->setFormat(_context ? _context->format() : GLContext::defaultFormat());
  _surface = surface;
  // The container takes ownership of the surface.
  _widget = QWidget::createWindowContainer(surface, parent);
  if (!_context) _error = openGLError();

  _needsReshape = true;
  _imageSize = {};
  _splashIntensity = 1.0;
  _timerStart = _dependencies.clock();
  _timer = new QTimer(this);
  _timer->setTimerType(Qt::PreciseTimer);
  // 1/30 s, to the millisecond that timers have; the fade reads the clock, not the steps.
  _timer->setInterval(std::chrono::milliseconds(33));
  connect(_timer, &QTimer::timeout, this, &SimpleImageView::splashFadeStep);
  _timer->start();
}

SimpleImageView::~SimpleImageView() {
  if (_surface) _surface->detach();
  // Each GL object deletes itself with its context current and restores what was current.
  _program.reset();
  _vao.reset();
  _vbo.reset();
  _splashBkgTexture.reset();
  _splashTextTexture.reset();
  _image.reset();
  delete _widget.data();
}

QWidget* SimpleImageView::window() const { return _widget ? _widget->window() : nullptr; }

ViewError SimpleImageView::openGLError() {
  return ViewError{kSimpleImageViewErrorDomain, -1,
                   QCoreApplication::translate("SimpleImageView", "OpenGL Error")};
}

void SimpleImageView::setError(ViewError error) {
  _error = std::move(error);
  emit errorChanged();
}

void SimpleImageView::setNeedsDisplay(bool needsDisplay) {
  _needsDisplay = needsDisplay;
  if (needsDisplay) _pacer.request();
}

std::chrono::microseconds SimpleImageView::displayInterval() const {
  if (_dependencies.displayInterval) return *_dependencies.displayInterval;
  return refreshInterval(_surface ? _surface->screen() : nullptr);
}

FrameSize SimpleImageView::renderSize() const {
  if (!_widget) return {};
  const double ratio = _widget->devicePixelRatioF();
  return {_widget->width() * ratio, _widget->height() * ratio};
}

QOpenGLFunctions_3_2_Core* SimpleImageView::gl() const { return _context->functions(); }

bool SimpleImageView::makeContextCurrent() {
  if (!_context) return false;
  return _context->isCurrent() || _context->makeCurrent();
}

void SimpleImageView::prepareOpenGL() {
  if (!makeContextCurrent()) return;
  _prepared = true;
  // Whatever an earlier preparation made goes first, so that any number of preparations leaves
  // one program, one vertex array and one vertex buffer.
  _program.reset();
  _vao.reset();
  _vbo.reset();
  _vboContent = QuadContent::None;
  QuadProgram made = prepareQuadProgram(_context, *_dependencies.shaderSources);
  if (!made.program) {
    setError(openGLError());
    return;
  }
  _program = std::move(made.program);
  _vao = std::move(made.vertexArray);
  _vbo = std::move(made.vertexBuffer);
  _alpha = made.alpha;
  _imageSize = {};
  if (!made.attributesFound) setError(openGLError());
}

void SimpleImageView::displayPass() {
  if (_needsDisplay) drawRect();
}

void SimpleImageView::drawRect() {
  if (!_context || !_surface || !_surface->isExposed()) return;
  if (!_context->makeCurrent(_surface)) return;
  _needsDisplay = false;
  gl()->glBindFramebuffer(GL_FRAMEBUFFER, _context->qtContext()->defaultFramebufferObject());
  // A move to a screen of another pixel density changes the drawable without a resize event.
  const FrameSize size = renderSize();
  if (size != _drawnSize) {
    _drawnSize = size;
    _needsReshape = true;
  }
  drawPreview();
  _context->qtContext()->swapBuffers(_surface);
  // Back onto the context's own surface: others find the context current as they expect, and
  // nothing stays bound to a window that may go away.
  _context->makeCurrent();
}

void SimpleImageView::drawPreview() {
  if (!makeContextCurrent()) return;
  if (!_prepared) prepareOpenGL();
  QOpenGLFunctions_3_2_Core* f = gl();

  const std::shared_ptr<SyphonImage> image = _image;
  const FrameSize textureSize = image ? image->textureSize() : FrameSize{};
  // The buffer may hold a splash or output quad since the preview quad was built.
  const bool rebuild = _needsReshape || _imageSize != textureSize || _vboContent != QuadContent::Preview;
  if (_needsReshape) {
    const FrameSize size = renderSize();
    f->glViewport(0, 0, truncatedPixels(size.width), truncatedPixels(size.height));
    _needsReshape = false;
  }
  if (rebuild && image && _vbo) {
    _imageSize = textureSize;
    const FrameSize target = renderSize();
    uploadQuad(f, _vbo.get(),
               previewQuad(fitExtents(_imageSize.width, _imageSize.height, target.width, target.height),
                           _imageSize));
    _vboContent = QuadContent::Preview;
  }

  f->glClearColor(0, 0, 0, 1);
  f->glClear(GL_COLOR_BUFFER_BIT);
  if (image && _program && _vao) {
    drawQuad(f, {.program = _program.get(),
                 .alphaLocation = static_cast<GLint>(_alpha),
                 .vertexArray = _vao.get(),
                 .texture = image->textureName()});
  }
  if (_splashIntensity > 0) drawSplashImage();
}

void SimpleImageView::splashFadeStep() {
  // From the clock, not from a count of steps: a late or missed step does not stretch the fade.
  const double elapsed = _dependencies.clock() - _timerStart;
  if (elapsed < 1.5) {
    _splashIntensity = 1.0;
  } else if (elapsed < 2.0) {
    _splashIntensity = 1.0 - (elapsed - 1.5) * 2;
  } else {
    _splashIntensity = 0.0;
    if (_timer) {
      _timer->stop();
      // This may run inside the timer's own signal.
      _timer->deleteLater();
      _timer = nullptr;
    }
  }
  setNeedsDisplay(true);
}

void SimpleImageView::drawSplashImage() {
  const SplashPictures::Pictures* pictures = _splashPictures.pictures();
  if (!pictures) return;
  textureFromImage(pictures->background, _splashBkgTexture);
  textureFromImage(pictures->text, _splashTextTexture);
  if (!_splashBkgTexture || !_splashTextTexture) return;
  renderTexture(_splashBkgTexture.get(), nominalSize(pictures->background), kSplashInset, false);
  renderTexture(_splashTextTexture.get(), nominalSize(pictures->text), kSplashInset, true);
}

void SimpleImageView::textureFromImage(const QImage& picture, GLTexture& texture) {
  if (texture) return;
  texture = makeSplashTexture(_context, picture);
}

void SimpleImageView::renderTexture(GLuint texture, FrameSize textureSize, float inset, bool keepAspect) {
  if (!_program || !_vao) return;
  QOpenGLFunctions_3_2_Core* f = gl();
  FitExtents e{1.0f, 1.0f};
  if (keepAspect) {
    const FrameSize target = renderSize();
    e = fitExtents(textureSize.width, textureSize.height, target.width, target.height, inset);
  }
  uploadQuad(f, _vbo.get(), splashQuad(e, textureSize));
  _vboContent = QuadContent::Splash;
  drawQuad(f, {.program = _program.get(),
               .alphaLocation = static_cast<GLint>(_alpha),
               .vertexArray = _vao.get(),
               .texture = texture,
               .alpha = static_cast<float>(_splashIntensity),
               .blend = true});
}

void SimpleImageView::RenderCurrentImageIntoFBO(GLuint framebuffer, void* pixelData,
                                                std::uint32_t pixelDataSize,
                                                std::uint32_t pixelDataRowBytes) {
  if (!makeContextCurrent()) return;
  QOpenGLFunctions_3_2_Core* f = gl();

  const std::shared_ptr<SyphonImage> image = _image;
  GLint viewport[4] = {0, 0, 0, 0};
  f->glGetIntegerv(GL_VIEWPORT, viewport);
  {
    ScopedBind target(f, GLBindingPoint::Framebuffer, framebuffer);
    LogGLErrors(__FILE__, __LINE__);

    FrameSize size;
    if (image) {
      size = image->textureSize();
      f->glViewport(0, 0, truncatedPixels(size.width), truncatedPixels(size.height));
      const FrameSize again = image->textureSize();
      if (_vbo) {
        uploadQuad(f, _vbo.get(),
                   outputQuad(fitExtents(size.width, size.height, again.width, again.height), size, _mirror));
        _vboContent = QuadContent::Output;
      }
    }

    f->glClearColor(0, 0, 0, 1);
    f->glClear(GL_COLOR_BUFFER_BIT);

    if (image) {
      if (_program && _vao) {
        // A frame of whole texels fills the target one texel per pixel: every fragment samples a
        // texel's centre, where nearest gives what linear gives, about a millisecond cheaper per
        // 1920x1080 frame on a software rasteriser.
        drawQuad(f, {.program = _program.get(),
                     .alphaLocation = static_cast<GLint>(_alpha),
                     .vertexArray = _vao.get(),
                     .texture = image->textureName(),
                     .nearest = wholeTexels(size.width) && wholeTexels(size.height)});
      }
      auto* bytes = static_cast<std::uint8_t*>(pixelData);
      const ReadBackLayout layout = readBackLayout(size, pixelDataSize, pixelDataRowBytes);
      if (layout.fits && bytes != nullptr) {
        readBackBGRA(f, layout, bytes, pixelDataSize, [this] { return drainGLErrors(); });
      } else if (bytes != nullptr) {
        std::memset(bytes, 0, pixelDataSize);
      }
    }
  }
  if (image) LogGLErrors(__FILE__, __LINE__);
  f->glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

void SimpleImageView::LogGLErrors(const char* /*file*/, int /*line*/) { drainGLErrors(); }

int SimpleImageView::drainGLErrors() {
  if (!_dependencies.errorSource && (!_context || !_context->isCurrent())) return 0;
  int logged = 0;
  for (; logged < kMaxErrorsPerDrain; ++logged) {
    const GLenum error = _dependencies.errorSource ? _dependencies.errorSource() : gl()->glGetError();
    if (error == GL_NO_ERROR) break;
    systemLog(QString::asprintf("OpenGL Error %04X\n", static_cast<unsigned>(error)));
  }
  return logged;
}

}  // namespace fw
