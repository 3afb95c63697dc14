/*
 * Turns Qt's window events into calls of the handlers given at construction, skipping any that is
 * empty, as all are after detach().
 */
#include "view/ViewSurface.h"

#include <QMouseEvent>
#include <QPlatformSurfaceEvent>

namespace fw {

ViewSurface::ViewSurface(Handlers handlers) : handlers_(std::move(handlers)) {
  setSurfaceType(QSurface::OpenGLSurface);
}

ViewSurface::~ViewSurface() { destroy(); }

bool ViewSurface::event(QEvent* event) {
  if (event->type() == QEvent::PlatformSurface && handlers_.going &&
      static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
          QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
    handlers_.going();
  // The base class comes second, so going() runs while the native window still exists.
  return QWindow::event(event);
}

void ViewSurface::exposeEvent(QExposeEvent*) {
  // Qt also sends expose events when the window becomes hidden; isExposed() is false then and
  // nothing is reported.
  if (handlers_.exposed && isExposed()) handlers_.exposed();
}

void ViewSurface::resizeEvent(QResizeEvent*) {
  if (handlers_.resized) handlers_.resized();
}

void ViewSurface::mouseDoubleClickEvent(QMouseEvent* event) {
  if (handlers_.doubleClicked && event->button() == Qt::LeftButton) handlers_.doubleClicked();
}

}  // namespace fw
