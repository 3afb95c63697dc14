#include "view/SimpleImageView.h"

#include "platform/foundation/Info.h"
#include "view/FitExtents.h"
#include "view/Quad.h"
#include "view/ViewSurface.h"

#include <QTimer>
#include <QWidget>

#include <chrono>

namespace fw {

namespace {

constexpr float kSplashInset = 0.8f;

double steadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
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

Error SimpleImageView::openGLError() { return Error{"OpenGL Error"}; }

void SimpleImageView::setError(Error error) {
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
  // nothing stays bound to a window that may go away. When that fails the next entry point tries
  // again.
  static_cast<void>(_context->makeCurrent());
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

}  // namespace fw
