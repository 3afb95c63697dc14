#include "platform/gl/GLContext.h"

#include <QOffscreenSurface>
#include <QOpenGLVersionFunctionsFactory>

#include <map>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

#include <cstdlib>
#include <string>
#endif

namespace fw {

namespace {

// Our contexts by their Qt context, so that current() can hand back the shared owner.
std::map<const QOpenGLContext*, std::weak_ptr<GLContext>>& registry() {
  static std::map<const QOpenGLContext*, std::weak_ptr<GLContext>> r;
  return r;
}

#if defined(__SANITIZE_ADDRESS__)
// Mesa unloads its driver when the last display connection closes, before the leak check at
// exit; the driver's process-lifetime allocations then show up under "<unknown module>", which
// no suppression can name. Keeping the driver loaded lets tests/lsan.supp name it. Only in
// sanitizer builds.
void keepGLDriverLoaded() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string dirs = std::getenv("LIBGL_DRIVERS_PATH") ? std::getenv("LIBGL_DRIVERS_PATH") : "";
  dirs += ":/usr/lib/x86_64-linux-gnu/dri:/usr/lib/aarch64-linux-gnu/dri:/usr/lib64/dri:/usr/lib/dri";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    if (dlopen((dir + "/swrast_dri.so").c_str(), RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL)) return;
  }
}
#endif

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
#if defined(__SANITIZE_ADDRESS__)
  keepGLDriverLoaded();
#endif
  std::shared_ptr<GLContext> ctx(new GLContext());
  ctx->context_ = std::make_unique<QOpenGLContext>();
  ctx->context_->setFormat(defaultFormat());
  if (!ctx->context_->create()) return nullptr;
  const QSurfaceFormat got = ctx->context_->format();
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
  if (!context->isCurrent()) context->makeCurrent();
}

bool GLContext::makeCurrent(QSurface* surface) { return context_->makeCurrent(surface); }

bool GLContext::makeCurrent() { return context_->makeCurrent(surface_.get()); }

bool GLContext::isCurrent() const { return QOpenGLContext::currentContext() == context_.get(); }

QOpenGLFunctions_3_2_Core* GLContext::functions() const {
  auto* f = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_2_Core>(context_.get());
  return f;
}

QSurfaceFormat GLContext::format() const { return context_->format(); }

}  // namespace fw
