/*
 * Forwards window events to the handlers; each is tested before its call because detach() empties
 * them all.
 */
#include "view/ViewSurface.h"

#include <QMouseEvent>

namespace fw {

ViewSurface::ViewSurface(Handlers handlers) : handlers_(std::move(handlers)) {
  setSurfaceType(QSurface::OpenGLSurface);
}

void ViewSurface::exposeEvent(QExposeEvent*) {
  // Qt also sends this event when the window becomes hidden.
  if (handlers_.exposed && isExposed()) handlers_.exposed();
}

void ViewSurface::resizeEvent(QResizeEvent*) {
  if (handlers_.resized) handlers_.resized();
}

void ViewSurface::mouseDoubleClickEvent(QMouseEvent* event) {
  if (handlers_.doubleClicked && event->button() == Qt::LeftButton) handlers_.doubleClicked();
}

}  // namespace fw
