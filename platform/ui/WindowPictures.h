#pragma once

// Pictures in memory put straight onto a native X11 window through the X server's shared-memory
// extension (MIT-SHM): one copy into memory that the server reads, no GL draw and no swap. Where
// the application does not run on X11, the server lacks the extension or is on another machine,
// or the window's pixels are not 32-bit BGRX/BGRA, there is none, and the caller draws otherwise.

#include <cstdint>
#include <memory>

namespace fw {

// Main thread; uses the application's own X connection.
class WindowPictures {
 public:
  // For the native window `window` (QWindow::winId()); null when it cannot be shown into this way.
  static std::unique_ptr<WindowPictures> create(std::uintptr_t window);
  ~WindowPictures();
  WindowPictures(const WindowPictures&) = delete;
  WindowPictures& operator=(const WindowPictures&) = delete;

  // Memory for a picture of `width` x `height` pixels, B, G, R, A in memory, rows top first and
  // `width * 4` bytes apart, that the server is done reading: the picture is written there and
  // then shown with show(). Waits for the server to have read what was shown last (it normally
  // has, long since). Null when no such memory can be had.
  std::uint8_t* picture(int width, int height);
  // Shows the picture written last with its top left corner at (x, y) of a window of
  // `windowWidth` x `windowHeight`, opaque black around it. False when the window cannot be
  // shown into any more (the connection failed): the caller draws otherwise from then on.
  bool show(int x, int y, int windowWidth, int windowHeight);

 private:
  struct Parts;

  explicit WindowPictures(std::unique_ptr<Parts> parts);
  void releaseSegment();

  std::unique_ptr<Parts> parts_;
};

}  // namespace fw
