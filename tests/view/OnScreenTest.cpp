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

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace fw {
namespace {

using test::FakeFrameImage;
using test::markedPicture;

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

// The System V shared-memory segments this process has made and that still exist: Mesa's software
// renderer keeps a window's buffer in one, and makes a new one whenever it re-creates the buffer.
std::set<long> ownSharedMemorySegments() {
  std::set<long> ids;
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line);  // the header: key shmid perms size cpid ...
  long key = 0, id = 0, perms = 0, size = 0, cpid = 0;
  while (table >> key >> id >> perms >> size >> cpid) {
    if (cpid == getpid()) ids.insert(id);
    std::getline(table, line);
  }
  return ids;
}

// A 1920x1080 frame in memory in a 640x360 view: the picture at its place on screen, and, from one
// draw to the next, the window keeps its buffers: drawing does not re-bind the context.
TEST(ViewOnScreen, FrameInMemoryIsShownScaledAndTheWindowKeepsItsBuffers) {
  test::IsolatedEnvironment env;
  double clock = 1000.0;
  SimpleImageViewDependencies dependencies;
  dependencies.clock = [&clock] { return clock; };
  dependencies.displayInterval = std::chrono::milliseconds(1);
  QWidget window;
  window.resize(640, 360);
  SimpleImageView view(&window, dependencies);
  clock += 2.0;
  view.splashFadeStep();
  view.widget()->setGeometry(0, 0, 640, 360);
  window.show();
  ASSERT_TRUE(test::waitUntil([&] { return view.surface()->isExposed(); }, std::chrono::seconds(5)));
  QScreen* screen = window.screen();
  const auto grabbed = [&] { return screen->grabWindow(view.surface()->winId()).toImage(); };

  // Frames of 4:3 in 16:9: bars of 80 pixels left and right. Left quarter red, top quarter
  // green, the rest the frame's own colour.
  const auto frame = [](std::uint32_t colour) {
    return std::make_unique<test::MemoryFrame>(1440, 1080, [colour](int x, int y) {
      if (x < 360) return test::kRed;
      return y < 270 ? test::kGreen : colour;
    });
  };
  const std::uint32_t colours[] = {test::kBlue, 0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu, 0xFFFFFFFFu};
  std::set<long> segments;
  int drawn = 0;
  for (const std::uint32_t colour : colours) {
    const auto memory = frame(colour);
    const auto image = memory->image();
    view.setImage(image);
    view.setNeedsDisplay(true);
    ASSERT_TRUE(test::waitUntil([&] { return grabbed().pixel(400, 200) == QColor::fromRgba(colour).rgb(); },
                                std::chrono::seconds(5)))
        << std::hex << grabbed().pixel(400, 200);
    EXPECT_EQ(image->textureNameCalls, 0);
    const std::set<long> now = ownSharedMemorySegments();
    if (drawn++ > 0) {
      std::vector<long> made;
      std::set_difference(now.begin(), now.end(), segments.begin(), segments.end(), std::back_inserter(made));
      EXPECT_TRUE(made.empty()) << "a new buffer for the window in draw " << drawn;
    }
    segments = now;
  }
  const QImage shot = grabbed();
  ASSERT_EQ(shot.size(), QSize(640, 360));
  EXPECT_EQ(shot.pixel(70, 200), QColor(Qt::black).rgb());
  EXPECT_EQ(shot.pixel(100, 200), QColor(Qt::red).rgb());
  EXPECT_EQ(shot.pixel(400, 40), QColor(Qt::green).rgb());
  EXPECT_EQ(shot.pixel(400, 200), QColor(Qt::white).rgb());
  EXPECT_EQ(shot.pixel(570, 200), QColor(Qt::black).rgb());
}

}  // namespace
}  // namespace fw
