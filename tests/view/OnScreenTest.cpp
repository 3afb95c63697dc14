// The view presenting to a real window, read back from the X server. The suite runs on an X
// server of its own (tests/support/own-display): on a display that other tests share, their
// windows could cover this one, and a read-back then shows their pixels.
#include "view/SimpleImageView.h"

#include "tests/support/FakeFrames.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestTarget.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>

namespace fw {
namespace {

using test::FakeFrameImage;

// Left column red, the rest of the top row green, everything else blue.
std::uint32_t markedPicture(int x, int y) {
  if (x == 0) return test::kRed;
  return y == 0 ? test::kGreen : test::kBlue;
}

TEST(ViewOnScreen, ShownViewDrawsThePreviewOnScreen) {
  test::IsolatedEnvironment env;
  double clock = 1000.0;
  SimpleImageViewDependencies dependencies;
  dependencies.clock = [&clock] { return clock; };
  QWidget window;
  window.resize(320, 240);
  SimpleImageView view(&window, dependencies);
  clock += 2.0;
  view.splashFadeStep();
  ASSERT_TRUE(view.openGLContext()->makeCurrent());
  view.setImage(std::make_shared<FakeFrameImage>(view.openGLContext(), 160, 240, markedPicture));
  view.widget()->setGeometry(0, 0, 320, 240);
  window.show();
  ASSERT_TRUE(test::waitUntil([&] { return view.surface()->isExposed(); }, std::chrono::seconds(5)));
  view.setNeedsDisplay(true);
  // What the X server shows: the frame in the middle half, black beside it.
  QScreen* screen = window.screen();
  const auto grabbed = [&] { return screen->grabWindow(view.surface()->winId()).toImage(); };
  ASSERT_TRUE(test::waitUntil(
      [&] {
        const QImage shot = grabbed();
        return shot.width() == 320 && shot.pixel(160, 120) == QColor(Qt::blue).rgb();
      },
      std::chrono::seconds(5)))
      << std::hex << grabbed().pixel(160, 120);
  const QImage shot = grabbed();
  ASSERT_EQ(shot.size(), QSize(320, 240)) << "no picture of the window";
  EXPECT_EQ(shot.pixel(20, 120), QColor(Qt::black).rgb());
  EXPECT_EQ(shot.pixel(80, 120), QColor(Qt::red).rgb());
  EXPECT_EQ(shot.pixel(160, 0), QColor(Qt::green).rgb());
  EXPECT_EQ(shot.pixel(300, 120), QColor(Qt::black).rgb());

  // A resize reaches the view as a reshape: the frame keeps its aspect in the wider view.
  window.resize(640, 240);
  view.widget()->setGeometry(0, 0, 640, 240);
  EXPECT_TRUE(test::waitUntil(
      [&] {
        view.setNeedsDisplay(true);
        const QImage wide = grabbed();
        return wide.width() == 640 && wide.pixel(239, 120) == QColor(Qt::black).rgb() &&
               wide.pixel(240, 120) == QColor(Qt::red).rgb() &&
               wide.pixel(399, 120) == QColor(Qt::blue).rgb() &&
               wide.pixel(400, 120) == QColor(Qt::black).rgb();
      },
      std::chrono::seconds(5)));
}

}  // namespace
}  // namespace fw
