/*
 * Creates OpenGL 3.2 core contexts, each with an offscreen surface, and switches which one is
 * current on the calling thread. create() enters a finished context in a map keyed by its Qt
 * context, the destructor takes it out, and current() looks there to turn Qt's raw pointer back
 * into shared ownership. push() records the Qt context, its surface and that shared owner before
 * it switches; pop() goes back by the raw pointers, while the owner keeps a context made here from
 * being deleted in between.
 */
#include "platform/gl/GLContext.h"

#include <QOffscreenSurface>
#include <QOpenGLVersionFunctionsFactory>

#include <map>

namespace fw {

namespace {

// Our contexts by their Qt context, so that current() can hand back the shared owner.
std::map<const QOpenGLContext*, std::weak_ptr<GLContext>>& registry() {
  // The pointers are weak so that the map does not keep a context alive.
  static std::map<const QOpenGLContext*, std::weak_ptr<GLContext>> r;
  return r;
}

}  // namespace

QSurfaceFormat GLContext::defaultFormat() {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setVersion(3, 2);
  format.setProfile(QSurfaceFormat::CoreProfile);
  format.setDepthBufferSize(24);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  format.setSwapInterval(1);
  return format;
}

std::shared_ptr<GLContext> GLContext::create() {
  std::shared_ptr<GLContext> ctx(new GLContext());
  ctx->context_ = std::make_unique<QOpenGLContext>();
  ctx->context_->setFormat(defaultFormat());
  if (!ctx->context_->create()) return nullptr;
  const QSurfaceFormat got = ctx->context_->format();
  // Qt may deliver another format than the one requested, so the result is checked: 3.3 core
  // passes, 3.1 or a compatibility profile is refused.
  if (got.profile() != QSurfaceFormat::CoreProfile || got.version() < qMakePair(3, 2)) return nullptr;
  ctx->surface_ = std::make_unique<QOffscreenSurface>();
  ctx->surface_->setFormat(got);
  ctx->surface_->create();
  if (!ctx->surface_->isValid()) return nullptr;
  registry()[ctx->context_.get()] = ctx;
  return ctx;
}

GLContext::~GLContext() {
  registry().erase(context_.get());
  // Members are destroyed in reverse order, surface_ before context_, so the context is released
  // while its surface still exists.
  if (context_ && QOpenGLContext::currentContext() == context_.get()) context_->doneCurrent();
}

std::shared_ptr<GLContext> GLContext::current() {
  const QOpenGLContext* qt = QOpenGLContext::currentContext();
  if (qt == nullptr) return nullptr;
  const auto it = registry().find(qt);
  return it == registry().end() ? nullptr : it->second.lock();
}

void GLContext::setCurrent(const std::shared_ptr<GLContext>& context) {
  if (!context) {
    if (QOpenGLContext* qt = QOpenGLContext::currentContext()) qt->doneCurrent();
    return;
  }
  // As before the call when it fails: the callers' GL calls then go to whatever is current.
  if (!context->isCurrent()) static_cast<void>(context->makeCurrent());
}

SavedCurrentContext GLContext::push(const std::shared_ptr<GLContext>& context) {
  SavedCurrentContext saved;
  saved.qtContext = QOpenGLContext::currentContext();
  saved.surface = saved.qtContext ? saved.qtContext->surface() : nullptr;
  saved.context = current();
  setCurrent(context);
  return saved;
}

void GLContext::pop(const SavedCurrentContext& saved) {
  QOpenGLContext* now = QOpenGLContext::currentContext();
  if (saved.qtContext == nullptr) {
    if (now) now->doneCurrent();
    return;
  }
  // The surface is compared too: the same context may have moved from a window to its offscreen
  // surface since the push, and drawing would then miss the window.
  if (now != saved.qtContext || saved.qtContext->surface() != saved.surface) {
    saved.qtContext->makeCurrent(saved.surface);
  }
}

Status GLContext::makeCurrent(QSurface* surface) {
  if (!context_->makeCurrent(surface))
    return Error{"the OpenGL context cannot be made current on the window"};
  return {};
}

Status GLContext::makeCurrent() {
  if (!context_->makeCurrent(surface_.get())) return Error{"the OpenGL context cannot be made current"};
  return {};
}

bool GLContext::isCurrent() const { return QOpenGLContext::currentContext() == context_.get(); }

QOpenGLFunctions_3_2_Core* GLContext::functions() const {
  auto* f = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_2_Core>(context_.get());
  return f;
}

QSurfaceFormat GLContext::format() const { return context_->format(); }

}  // namespace fw
