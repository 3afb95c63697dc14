#pragma once

// The application's one drawing surface: an OpenGL view that owns the shared GL context, the
// shader program and the quad geometry, draws the preview and the start-up splash, and renders
// the current frame into the output target.

#include "platform/gl/GLContext.h"
#include "platform/gl/GLObjects.h"
#include "platform/sharing/Syphon.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QTimer;
class QWidget;
class QWindow;

namespace fw {

// The view's error object: code -1, localized description "OpenGL Error".
struct ViewError {
  QString domain;
  int code = -1;
  QString localizedDescription;
};

// Error domain of the view's GL set-up failures.
inline const QString kSimpleImageViewErrorDomain = QStringLiteral("org.framewell.Framewell.SimpleImageView");

// Main thread only. Construction creates the context (3.2 core, 24-bit depth, double buffer,
// swap interval 1) and starts the splash timer.
//
// The view is a QObject child of `parent` when one is given, and its widget() is a child widget
// of `parent`. The context exists from construction on, before anything is shown; it is null
// (and error() is set) only when no 3.2 core context can be had at all. The first preparation of
// the GL objects happens on the first draw, unless someone (the output stage) prepares earlier.
//
// Every entry point that does GL work makes the view's context current if it is not already,
// and leaves it current; none of them restores another context. The GL objects the view owns
// (program, vertex array, vertex buffer, splash textures) are deleted with the view, with its
// context current; the context itself lives on while other holders keep it.
class SimpleImageView : public QObject {
  Q_OBJECT
 public:
  explicit SimpleImageView(QWidget* parent = nullptr);
  ~SimpleImageView() override;

  // The widget to place in the main window; owned by its Qt parent (deleted with the view if it
  // still exists then).
  QWidget* widget() const;
  // The top-level window the view is in (the main window).
  QWidget* window() const;
  // The window surface the view draws into; owned by widget().
  QWindow* surface() const;

  // The shared GL context: the frame client and the output target use it too.
  std::shared_ptr<GLContext> openGLContext() const;

  std::shared_ptr<SyphonImage> image() const;
  void setImage(std::shared_ptr<SyphonImage> image);  // no redraw by itself

  // Flips the output render left to right; the preview is never mirrored.
  bool mirror() const;
  void setMirror(bool mirror);

  // Set when a GL set-up fails and never cleared; errorChanged() follows every setting.
  const std::optional<ViewError>& error() const;
  // A new error object for GL set-up failures.
  static ViewError openGLError();

  // The viewport is set again on the next preview draw.
  bool needsReshape() const;
  void setNeedsReshape(bool needsReshape);
  // The view's size changed: the next draw sets the viewport and rebuilds the preview quad.
  void reshape();

  // Asks for a draw on the next display pass; ignored while the surface is not shown.
  void setNeedsDisplay(bool needsDisplay);
  // Drawable size in device pixels: the widget's size times its device pixel ratio.
  ImageSize renderSize() const;

  // Runs with the view's context current; the output stage calls it before every output render.
  // Leaves exactly one program, vertex array and vertex buffer, and clears imageSize(). A failure
  // sets error() and leaves no program (and no vertex array or buffer).
  void prepareOpenGL();
  // Renders the current image, upside down and mirrored when mirror() is set, into `framebuffer`
  // (its colour attachment at least the image's size) and reads it back into `pixelData` as BGRA,
  // top row first, rows `pixelDataRowBytes` apart. The buffer is zero-filled first; it is read
  // into only when all rows fit in `pixelDataSize` bytes. Without an image the buffer is left
  // untouched. Restores the viewport and leaves framebuffer 0 bound.
  void RenderCurrentImageIntoFBO(GLuint framebuffer, void* pixelData, std::uint32_t pixelDataSize,
                                 std::uint32_t pixelDataRowBytes);

  // Draws one frame into the surface and presents it (a display pass). Does nothing while the
  // surface is not exposed.
  void drawRect();
  // The body of a display pass without presenting: the preview on black and the splash over it,
  // into the framebuffer bound now, with the view's context current.
  void drawPreview();

  // Drains pending GL errors into the system log, one "OpenGL Error %04X" line each, in the order
  // GL reports them. `file` and `line` name the caller and are not used.
  void LogGLErrors(const char* file, int line);

  // The splash: intensity 1.0 for 1.5 s from construction, then fading to 0.0 at 2.0 s, when the
  // fade timer goes away. The fade step reads the clock and asks for display.
  double splashIntensity() const;
  bool splashTimerActive() const;
  void splashFadeStep();
  GLuint splashBkgTexture() const;
  GLuint splashTextTexture() const;

  // The texture size of the frame the preview quad was last built for; (0, 0) forces a rebuild.
  ImageSize imageSize() const;
  GLuint programName() const;
  GLuint vertexArrayName() const;
  GLuint vertexBufferName() const;

  // Seams for tests. The clock gives seconds on a monotonic scale; an empty function restores
  // the default. Shader sources replace the built-in ones for later preparations (an empty one
  // keeps what is there). The resource
  // folder replaces the one of the information table for splash pictures not yet loaded.
  // The error source replaces glGetError in LogGLErrors.
  static void setClockForTesting(std::function<double()> clock);
  void setShaderSourcesForTesting(std::string vertexSource, std::string fragmentSource);
  void setResourceDirForTesting(const QString& dir);
  void setGLErrorSourceForTesting(std::function<GLenum()> source);
  // How often the quad geometry has been written by the preview draw, and how many displays
  // have been asked for.
  int previewQuadUploadCount() const { return previewQuadUploads_; }
  int displayRequestCount() const { return displayRequests_; }

 signals:
  void errorChanged();
  // A double click on the preview: the window zooms.
  void doubleClicked();

 private:
  // LogGLErrors' work; returns how many errors it logged.
  int drainGLErrors();
  class Surface;
  friend class Surface;

  struct Quad {
    float v[16];
  };
  enum class QuadContent { None, Preview, Splash, Output };

  GLuint compileShader(const char* source, GLenum type);
  void setError(ViewError error);
  void uploadQuad(const Quad& quad, QuadContent content);
  void drawSplashImage();
  void textureFromImage(const QImage& picture, GLTexture& texture);
  void renderTexture(GLuint texture, ImageSize textureSize, float inset, bool keepAspect);
  std::optional<QImage> splashPicture(const QString& name, std::optional<QImage>& cache);
  bool makeContextCurrent();
  void ensurePrepared();
  QOpenGLFunctions_3_2_Core* gl() const;

  std::shared_ptr<GLContext> context_;
  QPointer<QWidget> widget_;
  QPointer<QWindow> window_;

  // The view's own state; its instance variables carry a leading underscore by convention.
  ImageSize _imageSize;
  GLProgram _program;
  GLuint _alpha = static_cast<GLuint>(-1);
  GLVertexArray _vao;
  GLBuffer _vbo;
  double _timerStart = 0.0;
  QPointer<QTimer> _timer;  // a child of the view; null once the fade has ended
  double _splashIntensity = 1.0;
  bool _mirror = false;
  bool _needsReshape = true;
  GLTexture _splashBkgTexture;
  GLTexture _splashTextTexture;
  std::shared_ptr<SyphonImage> _image;
  std::optional<ViewError> _error;

  // What the vertex buffer holds now: the preview rebuilds its quad whenever it holds another.
  QuadContent vboContent_ = QuadContent::None;
  bool prepared_ = false;
  ImageSize drawnSize_;  // renderSize() at the last display pass
  std::string vertexSource_;
  std::string fragmentSource_;
  QString resourceDir_;
  std::optional<QImage> splashBkgPicture_;
  std::optional<QImage> splashTextPicture_;
  bool splashMissingLogged_ = false;
  std::function<GLenum()> errorSource_;
  int previewQuadUploads_ = 0;
  int displayRequests_ = 0;
};

}  // namespace fw
