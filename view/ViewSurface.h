#pragma once

// The native window the view draws into, embedded in the main window through a window container.

#include <QWindow>

#include <functional>

namespace fw {

// Reports the platform's display, size and double-click events to whoever draws into it. Main
// thread; owned by its window container.
class ViewSurface : public QWindow {
 public:
  struct Handlers {
    std::function<void()> exposed;        // the window system shows it and needs its contents
    std::function<void()> resized;        // its size changed
    std::function<void()> doubleClicked;  // a left-button double click
    // Its native window is about to go (also when the window itself is being deleted): nothing
    // may stay bound to it.
    std::function<void()> going;
  };

  explicit ViewSurface(Handlers handlers);
  // Takes the native window down here, so that `going` is reported while this is still a
  // ViewSurface.
  ~ViewSurface() override;
  // No more reports: the one that drew into it is going.
  void detach() { handlers_ = {}; }

 protected:
  bool event(QEvent* event) override;
  void exposeEvent(QExposeEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  Handlers handlers_;
};

}  // namespace fw
