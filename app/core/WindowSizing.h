#pragma once

// Sizing the main window to the video. Everything here works in y-up screen coordinates (the
// top edge of a rectangle is y + height) with the exact float roundings the window has always
// used; MainWindow converts to and from Qt's y-down coordinates at the boundary.

#include <cstdint>

namespace fw::sizing {

struct Size {
  double width = 0.0;
  double height = 0.0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// What the window adds around its content (toolbar, menu bar, the window manager's frame).
struct Decorations {
  double left = 0.0;
  double right = 0.0;
  double top = 0.0;
  double bottom = 0.0;
};

// The main window as the sizing rules read it.
struct WindowState {
  Rect frame;           // the whole window
  Size contentMinSize;  // 400 x 300
  Size contentSize;     // the view's size
  Decorations decorations;
  Rect visibleFrame;  // the screen's available area; empty at the origin when on no screen
};

// The frame of a window whose content occupies `content`.
Rect frameRectForContentRect(const Rect& content, const Decorations& decorations);

// frameWidth x frameHeight, or 640 x 480 while either is 0.
Size windowContentSizeForCurrentVideo(std::uint64_t frameWidth, std::uint64_t frameHeight);

// The window frame for a content size: scaled up (aspect kept) to the minimum content size,
// the top edge kept where it is, the right and top edges held inside the visible frame.
Rect frameRectForContentSize(Size content, const WindowState& window);

// The zoom answer: the main window zooms to the video's own size; any other window gets its
// default frame.
Rect windowWillUseStandardFrame(bool isMainWindow, const Rect& defaultFrame, std::uint64_t frameWidth,
                                std::uint64_t frameHeight, const WindowState& mainWindow);

// The frame that fits the video into the current content area (the largest area of the
// video's aspect ratio inside it).
Rect resizeWindowForCurrentVideo(std::uint64_t frameWidth, std::uint64_t frameHeight,
                                 const WindowState& window);

}  // namespace fw::sizing
