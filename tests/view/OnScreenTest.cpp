// The view presenting to a real window, read back from the X server. The suite runs on an X
// server of its own (tests/support/own-display): on a display that other tests share, their
// windows could cover this one, and a read-back then shows their pixels.
#include "view/SimpleImageView.h"

#include "tests/support/FakeFrames.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestTarget.h"

#include <QColor>
#include <QCoreApplication>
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
// draw to the next, the window keeps its buffers: drawing does not re-bind the context, and the
// memory the picture goes to the window through is made once. Drawn with GL and put onto the
// window from memory alike.
TEST(ViewOnScreen, FrameInMemoryIsShownScaledAndTheWindowKeepsItsBuffers) {
  for (const bool withoutGL : {false, true}) {
    SCOPED_TRACE(withoutGL ? "put onto the window from memory" : "drawn with GL");
    test::IsolatedEnvironment env;
    double clock = 1000.0;
    SimpleImageViewDependencies dependencies;
    dependencies.clock = [&clock] { return clock; };
    dependencies.displayInterval = std::chrono::milliseconds(1);
    dependencies.pictureWithoutGL = withoutGL;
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
        std::set_difference(now.begin(), now.end(), segments.begin(), segments.end(),
                            std::back_inserter(made));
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
    if (withoutGL) {
      EXPECT_GE(view.picturesWithoutGL(), std::uint64_t(std::size(colours)));
    } else {
      EXPECT_EQ(view.picturesWithoutGL(), 0u);
    }
  }
}

// A frame in memory put onto the window from memory shows exactly the pixels that GL draws for
// it, black around it included: bars on either side, pictures of odd sizes, a quad a pixel
// longer than the view, rows stored either way. Where the quad's edges run through pixel
// centres (an odd number of pixels of black), GL draws.
TEST(ViewOnScreen, FrameInMemoryPutOntoTheWindowHasThePixelsOfTheGLDraw) {
  struct Case {
    int frameWidth, frameHeight, viewWidth, viewHeight;
    bool topRowFirst = false;
    bool withoutGL = true;
  };
  const Case cases[] = {
      {1920, 1080, 640, 360},                // no bars
      {1440, 1080, 640, 360},                // 80 pixels left and right
      {1280, 720, 301, 250},                 // 40 above and below; the quad a pixel wider than the view
      {1001, 333, 200, 101},                 // odd picture sizes
      {333, 1001, 200, 100, true},           // rows stored top row first
      {1440, 1080, 641, 361, false, false},  // 79.5 pixels left and right
      {1920, 1080, 640, 361, false, false},  // 0.5 above and below
  };
  // Marked, so that a row or a column out of place shows: each pixel a colour of its own.
  const auto rule = [](int x, int y) {
    return 0xFF000000u | std::uint32_t((x * 7) & 0xFF) << 16 | std::uint32_t((y * 5) & 0xFF) << 8 |
           std::uint32_t((x + y) & 0xFF);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frameWidth << "x" << c.frameHeight << " in " << c.viewWidth << "x"
                                    << c.viewHeight << (c.topRowFirst ? ", top row first" : ""));
    const test::MemoryFrame memory(c.frameWidth, c.frameHeight, rule, 0, c.topRowFirst);
    QImage shots[2];
    std::uint64_t withoutGL[2] = {};
    for (const int road : {0, 1}) {
      test::IsolatedEnvironment env;
      double clock = 1000.0;
      SimpleImageViewDependencies dependencies;
      dependencies.clock = [&clock] { return clock; };
      dependencies.displayInterval = std::chrono::milliseconds(1);
      dependencies.pictureWithoutGL = road == 1;
      QWidget window;
      window.resize(c.viewWidth, c.viewHeight);
      SimpleImageView view(&window, dependencies);
      clock += 2.0;
      view.splashFadeStep();
      view.widget()->setGeometry(0, 0, c.viewWidth, c.viewHeight);
      window.show();
      ASSERT_TRUE(test::waitUntil([&] { return view.surface()->isExposed(); }, std::chrono::seconds(5)));
      QScreen* screen = window.screen();
      view.setImage(memory.image());
      view.setNeedsDisplay(true);
      // The middle pixel shows the picture once a pass has run; then one more pass, so that no
      // earlier exposure's pass is still to come.
      const QPoint middle(c.viewWidth / 2, c.viewHeight / 2);
      ASSERT_TRUE(test::waitUntil(
          [&] {
            return screen->grabWindow(view.surface()->winId()).toImage().pixel(middle) !=
                   QColor(Qt::black).rgb();
          },
          std::chrono::seconds(5)));
      view.drawRect();
      QCoreApplication::processEvents();
      view.drawRect();
      shots[road] =
          screen->grabWindow(view.surface()->winId()).toImage().convertToFormat(QImage::Format_RGB32);
      withoutGL[road] = view.picturesWithoutGL();
    }
    EXPECT_EQ(withoutGL[0], 0u);
    EXPECT_EQ(withoutGL[1] > 0, c.withoutGL);
    ASSERT_EQ(shots[0].size(), QSize(c.viewWidth, c.viewHeight));
    ASSERT_EQ(shots[1].size(), shots[0].size());
    int differ = 0;
    QPoint first(-1, -1);
    for (int y = 0; y < c.viewHeight; ++y) {
      for (int x = 0; x < c.viewWidth; ++x) {
        if (shots[0].pixel(x, y) == shots[1].pixel(x, y)) continue;
        if (differ++ == 0) first = QPoint(x, y);
      }
    }
    EXPECT_EQ(differ, 0) << "first at " << first.x() << "," << first.y() << ": GL " << std::hex
                         << (first.x() >= 0 ? shots[0].pixel(first) : 0u) << ", from memory "
                         << (first.x() >= 0 ? shots[1].pixel(first) : 0u);
  }
}

}  // namespace
}  // namespace fw
