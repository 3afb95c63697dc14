/*
 * Pure arithmetic that turns a video size and a reading of the window into a new window frame.
 * Zooming and fitting each choose a content size first, then hand it to frameRectForContentSize,
 * which applies the minimum size, the anchoring and the screen limits. No state is kept between
 * calls.
 */
#include "app/core/WindowSizing.h"

#include "platform/video/FrameSize.h"

namespace fw::sizing {

namespace {

double roundedToFloat(double value) { return static_cast<double>(static_cast<float>(value)); }

}  // namespace

Rect frameRectForContentRect(const Rect& content, const Decorations& d) {
  return {content.x - d.left, content.y - d.bottom, content.width + d.left + d.right,
          content.height + d.bottom + d.top};
}

Size windowContentSizeForCurrentVideo(std::uint64_t frameWidth, std::uint64_t frameHeight) {
  if (frameWidth == 0 || frameHeight == 0) return {640.0, 480.0};
  return {static_cast<double>(frameWidth), static_cast<double>(frameHeight)};
}

Rect frameRectForContentSize(Size content, const WindowState& window) {
  double w = content.width;
  double h = content.height;
  const Size& m = window.contentMinSize;
  // Height is settled first, and the width test then sees the already scaled width. With a 400 x
  // 300 minimum, 200 x 100 is tripled to 600 x 300 and the second test has nothing left to do.
  if (m.height > h) {
    const double s = roundedToFloat(m.height / h);
    w *= s;
    h *= s;
  }
  if (m.width > w) {
    const double s = roundedToFloat(m.width / w);
    w *= s;
    h *= s;
  }
  // The content goes where the current content is, so that the window's left and bottom edges
  // stay put whatever the decorations on those sides.
  const Decorations& d = window.decorations;
  Rect frame = frameRectForContentRect({window.frame.x + d.left, window.frame.y + d.bottom, w, h}, d);
  // Growing from height 500 to 600 at y = 100 gives y = 0, so the top stays at 600.
  frame.y += roundedToFloat(window.frame.height - frame.height);
  const Rect& v = window.visibleFrame;
  if (frame.maxX() > v.maxX()) frame.x = v.maxX() - frame.width;
  if (frame.maxY() > v.maxY()) frame.y = v.maxY() - frame.height;
  return frame;
}

Rect windowWillUseStandardFrame(bool isMainWindow, const Rect& defaultFrame, std::uint64_t frameWidth,
                                std::uint64_t frameHeight, const WindowState& mainWindow) {
  if (!isMainWindow) return defaultFrame;
  return frameRectForContentSize(windowContentSizeForCurrentVideo(frameWidth, frameHeight), mainWindow);
}

Rect resizeWindowForCurrentVideo(std::uint64_t frameWidth, std::uint64_t frameHeight,
                                 const WindowState& window) {
  const Size video = windowContentSizeForCurrentVideo(frameWidth, frameHeight);
  const double cw = window.contentSize.width;
  const double ch = window.contentSize.height;
  const double sx = roundedToFloat(video.width / cw);
  const double sy = roundedToFloat(video.height / ch);
  const double hw = video.height / sx;  // the video's height at the content width
  const double wh = video.width / sy;   // the video's width at the content height
  const double dh = static_cast<double>(truncateToUInt64(hw)) - ch;
  const double dw = static_cast<double>(truncateToUInt64(wh)) - cw;
  // The smaller change wins. For a 1600 x 900 video in 800 x 600 content, sx = 2 and sy = 1.5, so
  // dh = -150 and dw is about 266: the width is kept and the result is 800 x 450.
  const Size fitted = dh > dw ? Size{wh, video.height / sy} : Size{video.width / sx, hw};
  return frameRectForContentSize(fitted, window);
}

}  // namespace fw::sizing
