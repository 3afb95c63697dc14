#pragma once

// The application's one drawing surface: an OpenGL view that owns the shared GL context, the
// shader program and the quad geometry, draws the preview and the start-up splash, and renders
// the current frame into the output target.

#include "platform/gl/GLContext.h"
#include "platform/sharing/Syphon.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class QWidget;

namespace fw {

// The view's error object: code -1, localized description "OpenGL Error".
struct ViewError {
  QString domain;
  int code = -1;
  QString localizedDescription;
};

// Main thread only. Construction creates the context (3.2 core, 24-bit depth, double buffer,
// swap interval 1) and starts the splash timer.
class SimpleImageView : public QObject {
  Q_OBJECT
 public:
  explicit SimpleImageView(QWidget* parent = nullptr);
  ~SimpleImageView() override;

  // The widget to place in the main window; owned by its Qt parent.
  QWidget* widget() const;
  // The top-level window the view is in (the main window).
  QWidget* window() const;

  // The shared GL context: the frame client and the output target use it too.
  std::shared_ptr<GLContext> openGLContext() const;

  std::shared_ptr<SyphonImage> image() const;
  void setImage(std::shared_ptr<SyphonImage> image);  // no redraw by itself

  bool mirror() const;
  void setMirror(bool mirror);

  const std::optional<ViewError>& error() const;

  void setNeedsDisplay(bool needsDisplay);
  ImageSize renderSize() const;

  // Runs with the view's context current; the output stage calls it before every output render.
  void prepareOpenGL();
  void RenderCurrentImageIntoFBO(GLuint framebuffer, void* pixelData, std::uint32_t pixelDataSize,
                                 std::uint32_t pixelDataRowBytes);

 signals:
  void errorChanged();
  // A double click on the preview: the window zooms.
  void doubleClicked();
};

}  // namespace fw
