#pragma once

// The application's one drawing surface: an OpenGL view that owns the shared GL context, the
// shader program and the quad geometry, and draws the preview of the frame it is given and the
// start-up splash.

#include "platform/foundation/Expected.h"
#include "platform/gl/GLContext.h"
#include "platform/gl/GLObjects.h"
#include "platform/sharing/Syphon.h"
#include "view/DisplayPacer.h"
#include "view/ShaderProgram.h"
#include "view/SplashPictures.h"
#include "view/ViewSurface.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QWindow;

namespace fw {

// What the view works with, given at construction. Members left empty take the defaults.
struct SimpleImageViewDependencies {
  // Seconds on a monotonic scale, for the splash; default: the steady clock.
  std::function<double()> clock;
  // Default: builtInShaderSources().
  std::optional<ShaderSources> shaderSources;
  // Where the splash pictures are; default: the information table's resource folder.
  std::optional<QString> resourceDir;
  // The shortest time between two preview draws; default: the refresh interval of the view's screen
  // (1/60 s when the screen does not say).
  std::optional<std::chrono::microseconds> displayInterval;
};

// Main thread only. Construction creates the context (3.2 core, 24-bit depth, double buffer,
// swap interval 1) and starts the splash timer.
//
// The view is a QObject child of `parent` when one is given, and its widget() is a child widget
// of `parent`. The context exists from construction on, before anything is shown; it is null
// (and error() is set) only when no 3.2 core context can be had at all. The first preparation of
// the GL objects happens on the first draw, unless someone prepares earlier.
//
// Every entry point that does GL work makes the view's context current if it is not already,
// and leaves it current; none of them restores another context. The GL objects the view owns
// (program, vertex array, vertex buffer, splash textures) are deleted with the view, with its
// context current; the context itself lives on while other holders keep it.
class SimpleImageView : public QObject {
  Q_OBJECT
 public:
  explicit SimpleImageView(QWidget* parent = nullptr, SimpleImageViewDependencies dependencies = {});
  ~SimpleImageView() override;

  // The widget to place in the main window; owned by its Qt parent (deleted with the view if it
  // still exists then).
  QWidget* widget() const { return _widget.data(); }
  // The top-level window the view is in (the main window).
  QWidget* window() const;
  // The window surface the view draws into; owned by widget().
  QWindow* surface() const { return _surface.data(); }

  // The shared GL context: the frame client and the output target use it too.
  std::shared_ptr<GLContext> openGLContext() const { return _context; }

  // The frame the preview shows from the next display pass on (null: none), held until the next
  // one is given. No redraw by itself. The preview is never mirrored.
  void setImage(std::shared_ptr<SyphonImage> image) { _image = std::move(image); }

  // Set when a GL set-up fails and never cleared; errorChanged() follows every setting.
  const std::optional<Error>& error() const { return _error; }
  // The error of GL set-up failures: "OpenGL Error", which the status shows.
  static Error openGLError();

  // The viewport is set again on the next preview draw.
  bool needsReshape() const { return _needsReshape; }
  // The view's size changed: the next draw sets the viewport and rebuilds the preview quad.
  void reshape() { _needsReshape = true; }

  // YES asks for a display pass: it comes from the event loop at most once per display interval
  // and draws whatever image is newest then, so frames that arrive faster than the display are
  // never drawn (nor uploaded). The window system's exposures ask the same way. NO withdraws a
  // request that has not been served yet. Nothing is drawn while the surface is not exposed.
  void setNeedsDisplay(bool needsDisplay);
  bool needsDisplay() const { return _needsDisplay; }
  // Drawable size in device pixels: the widget's size times its device pixel ratio.
  FrameSize renderSize() const;

  // Makes the view's context current and (again) its GL objects: leaves exactly one program,
  // vertex array and vertex buffer, and clears imageSize(). A failure sets error() and leaves no
  // program (and no vertex array or buffer).
  void prepareOpenGL();

  // Draws one frame into the surface and presents it (a display pass). Does nothing while the
  // surface is not exposed.
  void drawRect();
  // The body of a display pass without presenting: the preview on black and the splash over it,
  // into the framebuffer bound now, with the view's context current.
  void drawPreview();

  // The splash: intensity 1.0 for 1.5 s from construction, then fading to 0.0 at 2.0 s, when the
  // fade timer goes away. The fade step reads the clock and asks for display.
  double splashIntensity() const { return _splashIntensity; }
  bool splashTimerActive() const { return !_timer.isNull(); }
  void splashFadeStep();
  GLuint splashBkgTexture() const { return _splashBkgTexture.get(); }
  GLuint splashTextTexture() const { return _splashTextTexture.get(); }

  // The texture size of the frame the preview quad was last built for; (0, 0) forces a rebuild.
  FrameSize imageSize() const { return _imageSize; }
  GLuint programName() const { return _program.get(); }
  GLuint vertexArrayName() const { return _vao.get(); }
  GLuint vertexBufferName() const { return _vbo.get(); }

 signals:
  void errorChanged();
  // A double click on the preview: the window zooms.
  void doubleClicked();

 private:
  // What the vertex buffer holds now: the preview rebuilds its quad whenever it holds another.
  enum class QuadContent { None, Preview, Splash };

  void setError(Error error);
  void drawSplashImage();
  void textureFromImage(const QImage& picture, GLTexture& texture);
  void renderTexture(GLuint texture, FrameSize textureSize, float inset, bool keepAspect);
  void displayPass();
  bool makeContextCurrent();
  std::chrono::microseconds displayInterval() const;
  QOpenGLFunctions_3_2_Core* gl() const;

  // What the view draws with, then how it reaches its widget, surface and context.
  FrameSize _imageSize;
  GLProgram _program;
  GLuint _alpha = static_cast<GLuint>(-1);
  GLVertexArray _vao;
  GLBuffer _vbo;
  double _timerStart = 0.0;
  QPointer<QTimer> _timer;  // a child of the view; null once the fade has ended
  double _splashIntensity = 1.0;
  bool _needsReshape = true;
  GLTexture _splashBkgTexture;
  GLTexture _splashTextTexture;
  std::shared_ptr<SyphonImage> _image;
  std::optional<Error> _error;

  SimpleImageViewDependencies _dependencies;
  std::shared_ptr<GLContext> _context;
  QPointer<QWidget> _widget;
  QPointer<ViewSurface> _surface;
  bool _needsDisplay = false;
  QuadContent _vboContent = QuadContent::None;
  bool _prepared = false;
  FrameSize _drawnSize;  // renderSize() at the last display pass
  SplashPictures _splashPictures;
  DisplayPacer _pacer;
};

}  // namespace fw
