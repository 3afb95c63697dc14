#include "view/SimpleImageView.h"

#include "platform/foundation/Info.h"
#include "platform/foundation/SystemLog.h"
#include "view/FitExtents.h"

#include <QEvent>
#include <QDir>
#include <QExposeEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace fw {

namespace {

const char* const kVertexShaderSource =
    "#version 150\nin vec2 vertCoord;in vec2 texCoord;out vec2 fragTexCoord;void main() {    fragTexCoord = "
    "texCoord;    gl_Position = vec4(vertCoord, 1.0, 1.0);}";
const char* const kFragmentShaderSource =
    "#version 150\nuniform float alpha;uniform sampler2DRect tex;in vec2 fragTexCoord;out vec4 color;void "
    "main() {    color = texture(tex, fragTexCoord);    color *= alpha;}";

const QString kSplashBkgName = QStringLiteral("framewell-splash-bkg.png");
const QString kSplashTextName = QStringLiteral("framewell-splash-text.png");

constexpr GLsizeiptr kQuadBytes = 64;
constexpr GLsizei kVertexStride = 16;
constexpr float kSplashInset = 0.8f;
// A lost context can report an error on every call; the drain must still end.
constexpr int kMaxErrorsPerDrain = 64;

std::function<double()>& clockOverride() {
  static std::function<double()> clock;
  return clock;
}

double now() {
  if (clockOverride()) return clockOverride()();
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A positive whole number of texels that GL can address.
bool wholeTexels(double v) {
  return v >= 1.0 && v <= double(std::numeric_limits<GLint>::max()) && std::floor(v) == v;
}

// Truncates toward zero, as GL sizes are taken from the frame's size in doubles; out-of-range
// and non-finite values saturate instead of being undefined.
GLint truncatedGLint(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<GLint>::max())) return std::numeric_limits<GLint>::max();
  return static_cast<GLint>(v);
}

}  // namespace

// The native surface the view draws into, embedded in the main window through a window
// container. It forwards the platform's display, size and mouse events to the view.
class SimpleImageView::Surface : public QWindow {
 public:
  explicit Surface(SimpleImageView* view) : view_(view) { setSurfaceType(QSurface::OpenGLSurface); }
  void detach() { view_ = nullptr; }

 protected:
  void exposeEvent(QExposeEvent*) override {
    if (view_ && isExposed()) view_->drawRect();
  }
  void resizeEvent(QResizeEvent*) override {
    if (view_) view_->reshape();
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (view_ && event->button() == Qt::LeftButton) emit view_->doubleClicked();
  }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::UpdateRequest) {
      if (view_) view_->drawRect();
      return true;
    }
    return QWindow::event(event);
  }

 private:
  SimpleImageView* view_;
};

SimpleImageView::SimpleImageView(QWidget* parent)
    : QObject(parent),
      vertexSource_(kVertexShaderSource),
      fragmentSource_(kFragmentShaderSource),
      resourceDir_(Info::main().resourceDir()) {
  context_ = GLContext::create();
  // The container takes ownership of the surface.
  auto* surface = new Surface(this);
  surface->setFormat(context_ ? context_->format() : GLContext::defaultFormat());
  window_ = surface;
  widget_ = QWidget::createWindowContainer(surface, parent);
  if (!context_) _error = openGLError();

  _needsReshape = true;
  _imageSize = {};
  _splashIntensity = 1.0;
  _timerStart = now();
  _timer = new QTimer(this);
  _timer->setTimerType(Qt::PreciseTimer);
  // 1/30 s, to the millisecond that timers have; the fade reads the clock, not the steps.
  _timer->setInterval(std::chrono::milliseconds(33));
  connect(_timer, &QTimer::timeout, this, &SimpleImageView::splashFadeStep);
  _timer->start();
}

SimpleImageView::~SimpleImageView() {
  if (auto* surface = static_cast<Surface*>(window_.data())) surface->detach();
  // Each GL object deletes itself with its context current and restores what was current.
  _program.reset();
  _vao.reset();
  _vbo.reset();
  _splashBkgTexture.reset();
  _splashTextTexture.reset();
  _image.reset();
  delete widget_.data();
}

QWidget* SimpleImageView::widget() const { return widget_.data(); }

QWidget* SimpleImageView::window() const { return widget_ ? widget_->window() : nullptr; }

QWindow* SimpleImageView::surface() const { return window_.data(); }

std::shared_ptr<GLContext> SimpleImageView::openGLContext() const { return context_; }

std::shared_ptr<SyphonImage> SimpleImageView::image() const { return _image; }

void SimpleImageView::setImage(std::shared_ptr<SyphonImage> image) { _image = std::move(image); }

bool SimpleImageView::mirror() const { return _mirror; }

void SimpleImageView::setMirror(bool mirror) { _mirror = mirror; }

const std::optional<ViewError>& SimpleImageView::error() const { return _error; }

ViewError SimpleImageView::openGLError() {
  return ViewError{kSimpleImageViewErrorDomain, -1, QStringLiteral("OpenGL Error")};
}

void SimpleImageView::setError(ViewError error) {
  _error = std::move(error);
  emit errorChanged();
}

bool SimpleImageView::needsReshape() const { return _needsReshape; }

void SimpleImageView::setNeedsReshape(bool needsReshape) { _needsReshape = needsReshape; }

void SimpleImageView::reshape() { _needsReshape = true; }

void SimpleImageView::setNeedsDisplay(bool needsDisplay) {
  if (!needsDisplay) return;
  ++displayRequests_;
  if (window_) window_->requestUpdate();
}

ImageSize SimpleImageView::renderSize() const {
  if (!widget_) return {};
  const double ratio = widget_->devicePixelRatioF();
  return {widget_->width() * ratio, widget_->height() * ratio};
}

QOpenGLFunctions_3_2_Core* SimpleImageView::gl() const { return context_->functions(); }

bool SimpleImageView::makeContextCurrent() {
  if (!context_) return false;
  return context_->isCurrent() || context_->makeCurrent();
}

void SimpleImageView::ensurePrepared() {
  if (!prepared_) prepareOpenGL();
}

GLuint SimpleImageView::compileShader(const char* source, GLenum type) {
  QOpenGLFunctions_3_2_Core* f = gl();
  const GLuint shader = f->glCreateShader(type);
  if (shader == 0) return 0;
  f->glShaderSource(shader, 1, &source, nullptr);
  f->glCompileShader(shader);
  GLint status = 0;
  f->glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (status != 0) return shader;
  f->glDeleteShader(shader);
  return 0;
}

void SimpleImageView::prepareOpenGL() {
  if (!makeContextCurrent()) return;
  prepared_ = true;
  QOpenGLFunctions_3_2_Core* f = gl();

  // Whatever an earlier preparation made goes first, so that any number of preparations leaves
  // one program, one vertex array and one vertex buffer.
  _program.reset();
  _vao.reset();
  _vbo.reset();
  vboContent_ = QuadContent::None;

  // Both shaders are always attempted.
  const GLuint vertexShader = compileShader(vertexSource_.c_str(), GL_VERTEX_SHADER);
  const GLuint fragmentShader = compileShader(fragmentSource_.c_str(), GL_FRAGMENT_SHADER);
  GLuint program = 0;
  if (vertexShader != 0 && fragmentShader != 0) {
    program = f->glCreateProgram();
    if (program != 0) {
      f->glAttachShader(program, vertexShader);
      f->glAttachShader(program, fragmentShader);
    }
    // Attached shaders live on until the program goes.
    f->glDeleteShader(vertexShader);
    f->glDeleteShader(fragmentShader);
    if (program != 0) {
      f->glLinkProgram(program);
      GLint status = 0;
      f->glGetProgramiv(program, GL_LINK_STATUS, &status);
      if (status == 0) {
        f->glDeleteProgram(program);
        program = 0;
      }
    }
  } else {
    if (vertexShader != 0) f->glDeleteShader(vertexShader);
    if (fragmentShader != 0) f->glDeleteShader(fragmentShader);
  }
  if (program == 0) {
    setError(openGLError());
    return;
  }
  _program = GLProgram(context_, program);

  f->glUseProgram(program);
  f->glUniform1i(f->glGetUniformLocation(program, "tex"), 0);

  GLuint name = 0;
  f->glGenVertexArrays(1, &name);
  _vao = GLVertexArray(context_, name);
  name = 0;
  f->glGenBuffers(1, &name);
  _vbo = GLBuffer(context_, name);

  const GLint vertCoord = f->glGetAttribLocation(program, "vertCoord");
  const GLint texCoord = f->glGetAttribLocation(program, "texCoord");
  f->glBindVertexArray(_vao.get());
  f->glBindBuffer(GL_ARRAY_BUFFER, _vbo.get());
  if (vertCoord == -1 || texCoord == -1) {
    setError(openGLError());
  } else {
    f->glEnableVertexAttribArray(static_cast<GLuint>(vertCoord));
    f->glVertexAttribPointer(static_cast<GLuint>(vertCoord), 2, GL_FLOAT, GL_FALSE, kVertexStride, nullptr);
    f->glEnableVertexAttribArray(static_cast<GLuint>(texCoord));
    f->glVertexAttribPointer(static_cast<GLuint>(texCoord), 2, GL_FLOAT, GL_FALSE, kVertexStride,
                             reinterpret_cast<const void*>(8));
  }
  // Unbound again so that GL work of others in this context cannot change the recorded arrays.
  f->glBindVertexArray(0);
  f->glBindBuffer(GL_ARRAY_BUFFER, 0);

  // The bit pattern of the signed location: a missing uniform stays -1, which GL ignores.
  _alpha = static_cast<GLuint>(f->glGetUniformLocation(program, "alpha"));
  f->glUseProgram(0);
  _imageSize = {};
}

void SimpleImageView::uploadQuad(const Quad& quad, QuadContent content) {
  QOpenGLFunctions_3_2_Core* f = gl();
  f->glBindBuffer(GL_ARRAY_BUFFER, _vbo.get());
  f->glBufferData(GL_ARRAY_BUFFER, kQuadBytes, quad.v, GL_STATIC_DRAW);
  f->glBindBuffer(GL_ARRAY_BUFFER, 0);
  vboContent_ = content;
}

void SimpleImageView::drawRect() {
  if (!context_ || !window_ || !window_->isExposed()) return;
  if (!context_->makeCurrent(window_)) return;
  QOpenGLFunctions_3_2_Core* f = gl();
  f->glBindFramebuffer(GL_FRAMEBUFFER, context_->qtContext()->defaultFramebufferObject());
  // A move to a screen of another pixel density changes the drawable without a resize event.
  const ImageSize size = renderSize();
  if (size != drawnSize_) {
    drawnSize_ = size;
    _needsReshape = true;
  }
  drawPreview();
  context_->qtContext()->swapBuffers(window_);
  // Back onto the context's own surface: others find the context current as they expect, and
  // nothing stays bound to a window that may go away.
  context_->makeCurrent();
}

void SimpleImageView::drawPreview() {
  if (!makeContextCurrent()) return;
  ensurePrepared();
  QOpenGLFunctions_3_2_Core* f = gl();

  const std::shared_ptr<SyphonImage> image = _image;
  const ImageSize textureSize = image ? image->textureSize() : ImageSize{};
  // The buffer may hold a splash or output quad since the preview quad was built.
  const bool rebuild = _needsReshape || _imageSize != textureSize || vboContent_ != QuadContent::Preview;
  if (_needsReshape) {
    const ImageSize size = renderSize();
    f->glViewport(0, 0, truncatedGLint(size.width), truncatedGLint(size.height));
    _needsReshape = false;
  }
  if (rebuild && image && _vbo) {
    _imageSize = textureSize;
    const ImageSize target = renderSize();
    const FitExtents e = fitExtents(_imageSize.width, _imageSize.height, target.width, target.height);
    const float iw = static_cast<float>(_imageSize.width);
    const float ih = static_cast<float>(_imageSize.height);
    uploadQuad({{-e.x, -e.y, 0, 0, -e.x, e.y, 0, ih, e.x, -e.y, iw, 0, e.x, e.y, iw, ih}},
               QuadContent::Preview);
    ++previewQuadUploads_;
  }

  f->glClearColor(0, 0, 0, 1);
  f->glClear(GL_COLOR_BUFFER_BIT);

  if (image && _program && _vao) {
    f->glUseProgram(_program.get());
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindTexture(GL_TEXTURE_RECTANGLE, image->textureName());
    f->glUniform1f(static_cast<GLint>(_alpha), 1.0f);
    f->glBindVertexArray(_vao.get());
    f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    f->glBindVertexArray(0);
    f->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    f->glUseProgram(0);
  }

  if (_splashIntensity > 0) drawSplashImage();
}

void SimpleImageView::splashFadeStep() {
  // From the clock, not from a count of steps: a late or missed step does not stretch the fade.
  const double elapsed = now() - _timerStart;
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

double SimpleImageView::splashIntensity() const { return _splashIntensity; }

bool SimpleImageView::splashTimerActive() const { return !_timer.isNull(); }

GLuint SimpleImageView::splashBkgTexture() const { return _splashBkgTexture.get(); }

GLuint SimpleImageView::splashTextTexture() const { return _splashTextTexture.get(); }

std::optional<QImage> SimpleImageView::splashPicture(const QString& name, std::optional<QImage>& cache) {
  if (cache) return cache;
  if (resourceDir_.isEmpty()) return std::nullopt;
  QImage picture(QDir(resourceDir_).filePath(name));
  if (picture.isNull()) return std::nullopt;
  cache = std::move(picture);
  return cache;
}

void SimpleImageView::drawSplashImage() {
  const std::optional<QImage> bkg = splashPicture(kSplashBkgName, splashBkgPicture_);
  const std::optional<QImage> text = splashPicture(kSplashTextName, splashTextPicture_);
  if (!bkg || !text) {
    if (!splashMissingLogged_) {
      splashMissingLogged_ = true;
      systemLog(QStringLiteral("Splash pictures %1 and %2 not found in %3")
                    .arg(kSplashBkgName, kSplashTextName, resourceDir_));
    }
    return;
  }
  textureFromImage(*bkg, _splashBkgTexture);
  textureFromImage(*text, _splashTextTexture);
  if (!_splashBkgTexture || !_splashTextTexture) return;
  // A picture's nominal size in points is half its size in pixels: it holds two texels per point.
  const auto nominal = [](const QImage& p) { return ImageSize{p.width() / 2.0, p.height() / 2.0}; };
  renderTexture(_splashBkgTexture.get(), nominal(*bkg), kSplashInset, false);
  renderTexture(_splashTextTexture.get(), nominal(*text), kSplashInset, true);
}

void SimpleImageView::textureFromImage(const QImage& picture, GLTexture& texture) {
  if (texture) return;
  QOpenGLFunctions_3_2_Core* f = gl();
  // The blend function GL_ONE, GL_ONE_MINUS_SRC_ALPHA expects premultiplied colour.
  const QImage bitmap = picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied);

  GLint savedRowLength = 0;
  GLint savedAlignment = 4;
  f->glGetIntegerv(GL_UNPACK_ROW_LENGTH, &savedRowLength);
  f->glGetIntegerv(GL_UNPACK_ALIGNMENT, &savedAlignment);
  f->glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(bitmap.bytesPerLine() / 4));
  f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

  GLuint name = 0;
  f->glGenTextures(1, &name);
  texture = GLTexture(context_, name);
  f->glBindTexture(GL_TEXTURE_RECTANGLE, name);
  f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  // Rows in the bitmap's order: the first row is the top one, where the splash quad has t = 0.
  if (!bitmap.isNull()) {
    f->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, bitmap.width(), bitmap.height(), 0, GL_RGBA,
                    GL_UNSIGNED_BYTE, bitmap.constBits());
  }
  f->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  // Frame uploads share this context: they must not inherit the splash's row length.
  f->glPixelStorei(GL_UNPACK_ROW_LENGTH, savedRowLength);
  f->glPixelStorei(GL_UNPACK_ALIGNMENT, savedAlignment);
}

void SimpleImageView::renderTexture(GLuint texture, ImageSize textureSize, float inset, bool keepAspect) {
  if (!_program || !_vao) return;
  QOpenGLFunctions_3_2_Core* f = gl();
  FitExtents e{1.0f, 1.0f};
  if (keepAspect) {
    const ImageSize target = renderSize();
    e = fitExtents(textureSize.width, textureSize.height, target.width, target.height, inset);
  }
  const float tw = static_cast<float>(2 * textureSize.width);
  const float th = static_cast<float>(2 * textureSize.height);
  uploadQuad({{-e.x, -e.y, 0, th, -e.x, e.y, 0, 0, e.x, -e.y, tw, th, e.x, e.y, tw, 0}}, QuadContent::Splash);

  f->glUseProgram(_program.get());
  f->glActiveTexture(GL_TEXTURE0);
  f->glBindTexture(GL_TEXTURE_RECTANGLE, texture);
  f->glBindVertexArray(_vao.get());
  f->glEnable(GL_BLEND);
  f->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  f->glUniform1f(static_cast<GLint>(_alpha), static_cast<float>(_splashIntensity));
  f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  f->glDisable(GL_BLEND);
  f->glBindVertexArray(0);
  f->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  f->glUseProgram(0);
}

void SimpleImageView::RenderCurrentImageIntoFBO(GLuint framebuffer, void* pixelData,
                                                std::uint32_t pixelDataSize,
                                                std::uint32_t pixelDataRowBytes) {
  if (!makeContextCurrent()) return;
  QOpenGLFunctions_3_2_Core* f = gl();

  const std::shared_ptr<SyphonImage> image = _image;
  GLint viewport[4] = {0, 0, 0, 0};
  f->glGetIntegerv(GL_VIEWPORT, viewport);
  f->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  LogGLErrors(__FILE__, __LINE__);

  ImageSize size;
  if (image) {
    size = image->textureSize();
    f->glViewport(0, 0, truncatedGLint(size.width), truncatedGLint(size.height));
    const ImageSize again = image->textureSize();
    const FitExtents e = fitExtents(size.width, size.height, again.width, again.height);
    const float fw = static_cast<float>(size.width);
    const float fh = static_cast<float>(size.height);
    // Both reverse t, so that the picture's top row lies along the target's bottom row, which
    // the read-back delivers first; the mirrored quad also reverses s.
    if (_vbo) {
      if (_mirror) {
        uploadQuad({{-e.x, -e.y, fw, fh, -e.x, e.y, fw, 0, e.x, -e.y, 0, fh, e.x, e.y, 0, 0}},
                   QuadContent::Output);
      } else {
        uploadQuad({{-e.x, -e.y, 0, fh, -e.x, e.y, 0, 0, e.x, -e.y, fw, fh, e.x, e.y, fw, 0}},
                   QuadContent::Output);
      }
    }
  }

  f->glClearColor(0, 0, 0, 1);
  f->glClear(GL_COLOR_BUFFER_BIT);

  if (!image) {
    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    f->glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    return;
  }

  if (_program && _vao) {
    f->glUseProgram(_program.get());
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindTexture(GL_TEXTURE_RECTANGLE, image->textureName());
    // A frame of whole texels fills the target one texel per pixel, so every fragment samples a
    // texel's centre, where linear filtering returns that texel exactly. Nearest filtering gives
    // the same bytes and lets llvmpipe skip the filter: about a millisecond per 1920x1080 frame.
    // The texture is the frame client's: its filters are put back as they were right after.
    const bool oneToOne = wholeTexels(size.width) && wholeTexels(size.height);
    GLint minFilter = GL_LINEAR, magFilter = GL_LINEAR;
    if (oneToOne) {
      f->glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, &minFilter);
      f->glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, &magFilter);
      f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    f->glUniform1f(static_cast<GLint>(_alpha), 1.0f);
    f->glBindVertexArray(_vao.get());
    f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    f->glBindVertexArray(0);
    if (oneToOne) {
      f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, minFilter);
      f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, magFilter);
    }
    f->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    f->glUseProgram(0);
  }

  const GLint width = truncatedGLint(size.width);
  const GLint height = truncatedGLint(size.height);
  const GLint rowLength = static_cast<GLint>(pixelDataRowBytes / 4);
  // Four bytes per pixel for the whole frame, and also every row at its stride: a stride wider
  // than the frame with a buffer sized for packed rows would otherwise be written past its end.
  // A stride narrower than a row would overlap the rows.
  const std::uint64_t stride =
      rowLength == 0 ? static_cast<std::uint64_t>(width) : static_cast<std::uint64_t>(rowLength);
  const bool rowsFit = rowLength == 0 || rowLength >= width;
  const std::uint64_t extent = height > 0 ? (static_cast<std::uint64_t>(height) - 1) * stride * 4 +
                                                static_cast<std::uint64_t>(width) * 4
                                          : 0;
  const bool fits = static_cast<double>(pixelDataSize) >= size.width * size.height * 4.0 && rowsFit &&
                    extent <= pixelDataSize && width > 0 && height > 0 && pixelData != nullptr;
  if (fits) {
    GLint savedRowLength = 0;
    GLint savedAlignment = 4;
    f->glGetIntegerv(GL_PACK_ROW_LENGTH, &savedRowLength);
    f->glGetIntegerv(GL_PACK_ALIGNMENT, &savedAlignment);
    f->glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    LogGLErrors(__FILE__, __LINE__);
    f->glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixelData);
    // Whether the read itself failed comes from GL even while a test replaces the logged errors.
    const bool readFailed = errorSource_ ? f->glGetError() != GL_NO_ERROR : false;
    const bool loggedErrors = drainGLErrors() != 0;
    f->glPixelStorei(GL_PACK_ROW_LENGTH, savedRowLength);
    f->glPixelStorei(GL_PACK_ALIGNMENT, savedAlignment);
    // The buffer is all zero but for what the read wrote: zeroing only the row ends and the tail
    // gives the same bytes as zeroing everything first, without writing the frame twice. A read
    // that raised an error wrote nothing.
    auto* bytes = static_cast<std::uint8_t*>(pixelData);
    if (readFailed || (!errorSource_ && loggedErrors)) {
      std::memset(bytes, 0, pixelDataSize);
    } else {
      const std::uint64_t rowBytes = stride * 4;
      const std::uint64_t pixelBytes = static_cast<std::uint64_t>(width) * 4;
      for (std::uint64_t y = 0; y + 1 < static_cast<std::uint64_t>(height) && rowBytes > pixelBytes; ++y) {
        std::memset(bytes + y * rowBytes + pixelBytes, 0, rowBytes - pixelBytes);
      }
      std::memset(bytes + extent, 0, pixelDataSize - extent);
    }
  } else if (pixelData != nullptr) {
    std::memset(pixelData, 0, pixelDataSize);
  }

  f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  LogGLErrors(__FILE__, __LINE__);
  f->glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

void SimpleImageView::LogGLErrors(const char* /*file*/, int /*line*/) { drainGLErrors(); }

int SimpleImageView::drainGLErrors() {
  if (!errorSource_ && (!context_ || !context_->isCurrent())) return 0;
  int logged = 0;
  for (; logged < kMaxErrorsPerDrain; ++logged) {
    const GLenum error = errorSource_ ? errorSource_() : gl()->glGetError();
    if (error == GL_NO_ERROR) break;
    systemLog(QString::asprintf("OpenGL Error %04X\n", static_cast<unsigned>(error)));
  }
  return logged;
}

ImageSize SimpleImageView::imageSize() const { return _imageSize; }

GLuint SimpleImageView::programName() const { return _program.get(); }

GLuint SimpleImageView::vertexArrayName() const { return _vao.get(); }

GLuint SimpleImageView::vertexBufferName() const { return _vbo.get(); }

void SimpleImageView::setClockForTesting(std::function<double()> clock) {
  clockOverride() = std::move(clock);
}

void SimpleImageView::setShaderSourcesForTesting(std::string vertexSource, std::string fragmentSource) {
  if (!vertexSource.empty()) vertexSource_ = std::move(vertexSource);
  if (!fragmentSource.empty()) fragmentSource_ = std::move(fragmentSource);
}

void SimpleImageView::setResourceDirForTesting(const QString& dir) {
  resourceDir_ = dir;
  splashMissingLogged_ = false;
}

void SimpleImageView::setGLErrorSourceForTesting(std::function<GLenum()> source) {
  errorSource_ = std::move(source);
}

}  // namespace fw
