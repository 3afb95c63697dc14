#include "view/SimpleImageView.h"

#include "platform/foundation/Info.h"
#include "view/FitExtents.h"
#include "view/PreviewPicture.h"
#include "view/Quad.h"
#include "view/ViewSurface.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstring>

namespace fw {

namespace {

constexpr float kSplashInset = 0.8f;
// How long before a display pass is due the preview picture of a frame starts being scaled.
constexpr std::chrono::milliseconds kScaleLead{2};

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
      _context(GLContext::create()),
      _previewPicture(_context),
      _splashPictures(*_dependencies.resourceDir),
      _pacer([this] { displayPass(); }, [this] { return displayInterval(); }) {
  // An exposure asks for a display pass like any other: paced too, so that it never shows a frame
  // that the pacing would have skipped.
  auto* surface = new ViewSurface({.exposed = [this] { setNeedsDisplay(true); },
                                   .resized = [this] { reshape(); },
                                   .doubleClicked = [this] { emit doubleClicked(); },
                                   .going = [this] { releaseSurface(); }});
  surface->setFormat(_context ? _context->format() : GLContext::defaultFormat());
  _surface = surface;
  // The container takes ownership of the surface.
  _widget = QWidget::createWindowContainer(surface, parent);
  _repaintUnderSurface = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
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
  releaseSurface();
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

void SimpleImageView::releaseSurface() {
  _windowPictures.reset();
  _windowPicturesTried = false;
  if (_context && _surface) _context->releaseSurface(_surface);
}

QWidget* SimpleImageView::window() const { return _widget ? _widget->window() : nullptr; }

Error SimpleImageView::openGLError() { return Error{"OpenGL Error"}; }

void SimpleImageView::setError(Error error) {
  _error = std::move(error);
  emit errorChanged();
}

void SimpleImageView::setImage(std::shared_ptr<SyphonImage> image) {
  _image = std::move(image);
  if (!_image || !_context || !_surface || !_surface->isExposed()) return;
  // Begun a little before the pass that will show it is due, so that a newer frame arriving
  // before then takes its place; the pass itself waits only for what is left of it.
  _previewPicture.prepare(_image, renderSize(), _pacer.nextPass() - kScaleLead);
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
  if (showPictureWithoutGL()) {
    _needsDisplay = false;
    ++_picturesWithoutGL;
    return;
  }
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
  // The context stays current on the window: others find it current as they expect (they draw
  // into framebuffers of their own), and moving it onto another surface and back would make the
  // driver drop and re-create the window's buffers every draw. The window's going releases it.
  _context->qtContext()->swapBuffers(_surface);
  // Under Wayland the surface is a subsurface of the main window's, and a compositor may put the
  // damage of a subsurface's own commits where it would be without the offset it gives the window:
  // sway 1.7 does so when it centres a window narrower than its tile, and then repaints the picture
  // short of its right edge, which keeps whatever was drawn there before (the splash). The window's
  // own commit over the same area is placed right.
  if (_repaintUnderSurface && _widget) _widget->update();
}

bool SimpleImageView::showPictureWithoutGL() {
  // The splash is blended over the picture, and a picture that GL scales up is filtered: GL
  // draws those. Under Wayland there is no X window.
  if (!_dependencies.pictureWithoutGL || _splashIntensity > 0 || !_image || _repaintUnderSurface)
    return false;
  const FrameSize target = renderSize();
  const std::optional<PicturePlace> place = previewPicturePlace(_image->textureSize(), target);
  if (!place || !previewPictureFillsQuad(_image->textureSize(), target)) return false;
  if (!_windowPicturesTried) {
    _windowPicturesTried = true;
    _windowPictures = WindowPictures::create(_surface->winId());
  }
  if (!_windowPictures) return false;
  const PreviewPicture::Picture picture = _previewPicture.pictureFor(_image, target);
  if (!picture.pixels) return false;
  const int width = int(picture.size.width), height = int(picture.size.height);
  std::uint8_t* memory = _windowPictures->picture(width, height);
  if (!memory) return false;
  // The picture's rows are bottom row first, the window's top row first.
  const std::size_t rowBytes = std::size_t(width) * 4;
  for (int row = 0; row < height; ++row)
    std::memcpy(memory + std::size_t(row) * rowBytes,
                picture.pixels + std::size_t(height - 1 - row) * rowBytes, rowBytes);
  if (_windowPictures->show(place->x, place->y, truncatedPixels(target.width),
                            truncatedPixels(target.height)))
    return true;
  // The window cannot be shown into this way any more: GL draws from now on.
  _windowPictures.reset();
  return false;
}

void SimpleImageView::drawPreview() {
  if (!makeContextCurrent()) return;
  if (!_prepared) prepareOpenGL();
  QOpenGLFunctions_3_2_Core* f = gl();

  const std::shared_ptr<SyphonImage> image = _image;
  const FrameSize textureSize = image ? image->textureSize() : FrameSize{};
  const FrameSize target = renderSize();
  // A frame in CPU memory is scaled to the size it is shown at and only that is uploaded; one
  // without (or that cannot be) is drawn from its own texture. The quad covers the same pixels
  // either way; only the texels it samples differ.
  PreviewPicture::Texture picture = _previewPicture.textureFor(image, target);
  if (image && !picture.name) picture = {image->textureName(), textureSize};
  // The buffer may hold a splash or output quad since the preview quad was built.
  const bool rebuild = _needsReshape || _imageSize != textureSize || _quadTexels != picture.size ||
                       _vboContent != QuadContent::Preview;
  if (_needsReshape) {
    f->glViewport(0, 0, truncatedPixels(target.width), truncatedPixels(target.height));
    _needsReshape = false;
  }
  if (rebuild && image && _vbo) {
    _imageSize = textureSize;
    _quadTexels = picture.size;
    uploadQuad(f, _vbo.get(),
               previewQuad(fitExtents(_imageSize.width, _imageSize.height, target.width, target.height),
                           _quadTexels));
    _vboContent = QuadContent::Preview;
  }

  f->glClearColor(0, 0, 0, 1);
  f->glClear(GL_COLOR_BUFFER_BIT);
  if (image && _program && _vao) {
    drawQuad(f, {.program = _program.get(),
                 .alphaLocation = static_cast<GLint>(_alpha),
                 .vertexArray = _vao.get(),
                 .texture = picture.name});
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
