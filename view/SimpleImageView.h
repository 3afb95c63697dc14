#pragma once

// The application's one drawing surface: an OpenGL view that owns the shared GL context, the
// shader program and the quad geometry, and draws the preview of the frame it is given and the
// start-up splash.

#include "platform/foundation/Expected.h"
#include "platform/gl/GLContext.h"
#include "platform/gl/GLObjects.h"
#include "platform/sharing/Syphon.h"
#include "platform/ui/WindowPictures.h"
#include "view/DisplayPacer.h"
#include "view/PreviewPicture.h"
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
  // Whether a display pass may put a frame in memory straight onto the window (see drawRect());
  // default: yes. No: every pass draws with GL.
  bool pictureWithoutGL = true;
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
  // A frame in CPU memory starts being scaled for the preview at once, off the main thread, when
  // the view is on screen.
  void setImage(std::shared_ptr<SyphonImage> image);

  // Set when a GL set-up fails and never cleared; errorChanged() follows every setting.
  const std::optional<Error>& error() const { return _error; }
  // The error of GL set-up failures: "OpenGL Error", which the status shows.
  static Error openGLError();

  // The view's size changed: the next draw sets the viewport and rebuilds the preview quad.
  void reshape() { _needsReshape = true; }

  // YES asks for a display pass: it comes from the event loop at most once per display interval
  // and draws whatever image is newest then, so frames that arrive faster than the display are
  // never drawn (nor uploaded). The window system's exposures ask the same way. NO withdraws a
  // request that has not been served yet. Nothing is drawn while the surface is not exposed.
  void setNeedsDisplay(bool needsDisplay);
  // Drawable size in device pixels: the widget's size times its device pixel ratio.
  FrameSize renderSize() const;

  // Makes the view's context current and (again) its GL objects: leaves exactly one program,
  // vertex array and vertex buffer, and clears the size the preview quad was built for, so that
  // the next preview draw builds it again. A failure sets error() and leaves no
  // program (and no vertex array or buffer).
  void prepareOpenGL();

  // Draws one frame into the surface and presents it (a display pass). Does nothing while the
  // surface is not exposed. Under Wayland the window around the view repaints the view's area
  // after each pass as well, so that the compositor shows the whole of it.
  // Under X11, once the splash is gone, a frame in memory that the preview shows one pixel per
  // picture pixel is put onto the window from memory, with the same pixels a GL draw would give
  // (the black around it too), and GL draws nothing; otherwise the pass draws with GL.
  void drawRect();
  // Display passes that put the picture onto the window without GL.
  std::uint64_t picturesWithoutGL() const { return _picturesWithoutGL; }
  // The body of a display pass without presenting: the preview on black and the splash over it,
  // into the framebuffer bound now, with the view's context current.
  void drawPreview();

  // The splash: intensity 1.0 for 1.5 s from construction, then fading to 0.0 at 2.0 s, when the
  // fade timer (a QTimer child of the view) stops and goes away. The fade step reads the clock and
  // asks for display. The splash textures are made on the first draw that shows the splash.
  void splashFadeStep();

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
  bool showPictureWithoutGL();
  bool makeContextCurrent();
  // Nothing stays bound to the surface: for its going.
  void releaseSurface();
  std::chrono::microseconds displayInterval() const;
  QOpenGLFunctions_3_2_Core* gl() const;

  // What the view draws with, then how it reaches its widget, surface and context.
  // The texture size of the frame the preview quad was last built for; (0, 0) forces a rebuild.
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
  PreviewPicture _previewPicture;
  FrameSize _quadTexels;  // the texture size the preview quad was last built for
  QPointer<QWidget> _widget;
  QPointer<ViewSurface> _surface;
  bool _needsDisplay = false;
  bool _repaintUnderSurface = false;  // after each pass: see drawRect()
  QuadContent _vboContent = QuadContent::None;
  bool _prepared = false;
  FrameSize _drawnSize;  // renderSize() at the last display pass
  SplashPictures _splashPictures;
  DisplayPacer _pacer;
  std::unique_ptr<WindowPictures> _windowPictures;
  bool _windowPicturesTried = false;  // for the native window there is now
  std::uint64_t _picturesWithoutGL = 0;
};

}  // namespace fw
