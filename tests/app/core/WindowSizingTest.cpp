#include "app/core/WindowSizing.h"

#include <gtest/gtest.h>

namespace fw::sizing {
namespace {

// A window on a 1920 x 1200 screen whose visible area leaves 25 points at the top (y-up), with
// a 60-point toolbar and title above the content.
WindowState windowWithContent(double w, double h, Rect visible = {0, 0, 1920, 1175}) {
  WindowState s;
  s.decorations = {0, 0, 60, 0};
  s.contentMinSize = {400, 300};
  s.contentSize = {w, h};
  s.frame = {100, 200, w, h + 60};
  s.visibleFrame = visible;
  return s;
}

TEST(AppWindowSizing, ContentSizeForTheVideo) {
  EXPECT_EQ(windowContentSizeForCurrentVideo(0, 0), (Size{640, 480}));
  EXPECT_EQ(windowContentSizeForCurrentVideo(1280, 0), (Size{640, 480}));
  EXPECT_EQ(windowContentSizeForCurrentVideo(0, 720), (Size{640, 480}));
  EXPECT_EQ(windowContentSizeForCurrentVideo(1280, 720), (Size{1280, 720}));
}

TEST(AppWindowSizing, ResizeFitsTheVideoIntoTheContentAreaKeepingTheTopEdge) {
  const struct {
    std::uint64_t vw, vh;
    double cw, ch;
    double expectW, expectH;
  } cases[] = {
      {1920, 1080, 640, 480, 640, 360},                 // fits the width
      {720, 1280, 640, 480, 400.0, 711.1111111},        // fits the height (270 x 480), then min width
      {1280, 960, 640, 480, 640, 480},                  // same aspect: width kept
      {1920, 1080, 400, 300, 533.3333333, 299.999997},  // float-rounded scales fall short of 300
      {0, 0, 800, 500, 666.6666667, 500},               // no video yet: 640 x 480 fitted
  };
  for (const auto& c : cases) {
    const WindowState s = windowWithContent(c.cw, c.ch);
    const Rect f = resizeWindowForCurrentVideo(c.vw, c.vh, s);
    const double w = f.width;
    const double h = f.height - 60;
    EXPECT_NEAR(w, c.expectW, 1e-4) << c.vw << "x" << c.vh << " in " << c.cw << "x" << c.ch;
    EXPECT_NEAR(h, c.expectH, 1e-4) << c.vw << "x" << c.vh << " in " << c.cw << "x" << c.ch;
    EXPECT_EQ(f.x, s.frame.x);
    EXPECT_NEAR(f.maxY(), s.frame.maxY(), 1e-3) << "top edge kept";
  }
  // The short fall below the minimum is the exact float arithmetic, not a tolerance.
  const Rect f = resizeWindowForCurrentVideo(1920, 1080, windowWithContent(400, 300));
  EXPECT_NEAR(f.height - 60, 299.999997, 5e-7);
  EXPECT_LT(f.height - 60, 300.0);
}

TEST(AppWindowSizing, TallResultIsClampedToTheVisibleTop) {
  // 720 x 1280 widened to 400 x 711.1; the top edge stays where it is while it is inside the
  // visible area, and comes down to the visible top when it was above it.
  WindowState s = windowWithContent(640, 480, {0, 0, 1920, 1175});
  s.frame.y = 1175 - 100 - s.frame.height;
  Rect f = resizeWindowForCurrentVideo(720, 1280, s);
  EXPECT_NEAR(f.height, 711.1111111 + 60, 1e-4);
  EXPECT_NEAR(f.maxY(), 1075, 1e-4);
  s.frame.y = 1200 - s.frame.height;
  f = resizeWindowForCurrentVideo(720, 1280, s);
  EXPECT_DOUBLE_EQ(f.maxY(), 1175);
}

TEST(AppWindowSizing, ZoomAnswers) {
  WindowState s = windowWithContent(640, 480);
  const Rect defaultFrame{5, 6, 700, 800};
  // Another window (the help window) keeps its default frame.
  EXPECT_EQ(windowWillUseStandardFrame(false, defaultFrame, 200, 100, s), defaultFrame);

  // 200 x 100 is scaled by 3 for the minimum height; 600 is above the minimum width.
  Rect f = windowWillUseStandardFrame(true, defaultFrame, 200, 100, s);
  EXPECT_DOUBLE_EQ(f.width, 600);
  EXPECT_DOUBLE_EQ(f.height, 300 + 60);
  EXPECT_DOUBLE_EQ(f.maxY(), s.frame.maxY());

  // Before any frame: 640 x 480.
  f = windowWillUseStandardFrame(true, defaultFrame, 0, 0, s);
  EXPECT_DOUBLE_EQ(f.width, 640);
  EXPECT_DOUBLE_EQ(f.height, 480 + 60);
}

TEST(AppWindowSizing, ClampsRightAndTopEdgesOnAScreenNotAtTheOrigin) {
  // A second screen to the right and above the first; its visible area starts at (1920, 300).
  const Rect visible{1920, 300, 1280, 900};
  WindowState s = windowWithContent(640, 480, visible);
  s.frame = {2900, 800, 640, 540};
  const Rect f = frameRectForContentSize({1280, 720}, s);
  EXPECT_DOUBLE_EQ(f.maxX(), visible.maxX());
  EXPECT_DOUBLE_EQ(f.x, 1920 + 1280 - 1280);
  EXPECT_DOUBLE_EQ(f.maxY(), visible.maxY());
  EXPECT_DOUBLE_EQ(f.height, 780);

  // Larger than the visible area: right and top held, left and bottom run past it.
  const Rect big = frameRectForContentSize({3000, 2000}, s);
  EXPECT_DOUBLE_EQ(big.maxX(), visible.maxX());
  EXPECT_DOUBLE_EQ(big.maxY(), visible.maxY());
  EXPECT_LT(big.x, visible.x);
  EXPECT_LT(big.y, visible.y);

  // On no screen the visible frame is empty at the origin: right and top edges at 0.
  s.visibleFrame = {};
  const Rect none = frameRectForContentSize({640, 480}, s);
  EXPECT_DOUBLE_EQ(none.maxX(), 0);
  EXPECT_DOUBLE_EQ(none.maxY(), 0);
}

TEST(AppWindowSizing, DecorationsOnEverySideLeaveTheWindowWhereItIs) {
  WindowState s = windowWithContent(640, 480);
  s.decorations = {4, 6, 80, 10};
  s.frame = {100, 200, 650, 570};
  const Rect f = frameRectForContentSize({800, 600}, s);
  EXPECT_DOUBLE_EQ(f.x, 100);
  EXPECT_DOUBLE_EQ(f.width, 810);
  EXPECT_DOUBLE_EQ(f.height, 690);
  EXPECT_DOUBLE_EQ(f.maxY(), s.frame.maxY());
  EXPECT_EQ(frameRectForContentRect({10, 20, 100, 50}, s.decorations), (Rect{6, 10, 110, 140}));
}

}  // namespace
}  // namespace fw::sizing
