#pragma once

#include "platform/foundation/Expected.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_2_Core>
#include <QSurfaceFormat>

#include <memory>

class QOffscreenSurface;
class QSurface;

namespace fw {

class GLContext;

// What was current on this thread: a Qt context and the surface it was current on, or nothing.
// Holds our context (when it was one of ours) alive until it is made current again.
struct SavedCurrentContext {
  std::shared_ptr<GLContext> context;
  QOpenGLContext* qtContext = nullptr;
  QSurface* surface = nullptr;
};

// An OpenGL context with shared ownership: the handle that the view, the frame client and the
// output target pass around. It carries an offscreen surface so that it can be made current
// outside a drawing pass. Main thread only: GL work in this application happens there.
class GLContext {
 public:
  ~GLContext();
  GLContext(const GLContext&) = delete;
  GLContext& operator=(const GLContext&) = delete;

  // 3.2 core profile, 24-bit depth, double buffer, swap interval 1.
  static QSurfaceFormat defaultFormat();

  // A new context of defaultFormat() that shares objects with no other context. Needs a
  // QGuiApplication (under X11 or Xvfb). Null when no such context can be had.
  static std::shared_ptr<GLContext> create();

  // The context current on this thread, if it was made by create(); otherwise null.
  static std::shared_ptr<GLContext> current();

  // Makes `context` current on its offscreen surface unless it already is current (on any
  // surface); null releases the current context.
  static void setCurrent(const std::shared_ptr<GLContext>& context);

  // The one save and restore of the current context: push() makes `context` current as
  // setCurrent() does and says what was current before; pop() makes exactly that current again
  // (the same Qt context on the same surface), or releases the current context when nothing was.
  // Pairs nest. The saved surface must still exist at the pop.
  static SavedCurrentContext push(const std::shared_ptr<GLContext>& context);
  static void pop(const SavedCurrentContext& saved);

  // Makes the context current on `surface` (a window of the same format) for drawing.
  Status makeCurrent(QSurface* surface);
  // Makes the context current on its offscreen surface.
  Status makeCurrent();
  bool isCurrent() const;

  QOpenGLContext* qtContext() const { return context_.get(); }
  // The 3.2 core entry points; call only while this context is current.
  QOpenGLFunctions_3_2_Core* functions() const;
  QSurfaceFormat format() const;

 private:
  GLContext() = default;
  std::unique_ptr<QOpenGLContext> context_;
  std::unique_ptr<QOffscreenSurface> surface_;
};

// Makes a context current for a scope and makes current again, on the same surface, whatever
// was current before (or nothing); nests.
class ScopedContext {
 public:
  explicit ScopedContext(const std::shared_ptr<GLContext>& context) : saved_(GLContext::push(context)) {}
  ~ScopedContext() { GLContext::pop(saved_); }
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;

 private:
  SavedCurrentContext saved_;
};

}  // namespace fw
