// The framewell binary as a native Wayland client of a headless sway: its preview, read back
// with grim, shows a published picture the right way round, in its colours and aspect ratio.

#include "tests/sources/PrivateDesktop.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFileInfo>
#include <QImage>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>

namespace {

using namespace std::chrono_literals;
using fw::test::bin;
using fw::test::ChildProcess;

struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  void add(int x, int y) {
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x);
    bottom = std::max(bottom, y);
  }
  bool empty() const { return right < left; }
  bool operator==(const Box&) const = default;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

bool nearColour(QRgb pixel, unsigned want, int tolerance) {
  return std::abs(qRed(pixel) - int((want >> 16) & 0xFF)) <= tolerance &&
         std::abs(qGreen(pixel) - int((want >> 8) & 0xFF)) <= tolerance &&
         std::abs(qBlue(pixel) - int(want & 0xFF)) <= tolerance;
}

// The part of a screenshot a picture covers: the box around the pixels of the given colours
// (nothing else on the screen has them).
Box pictureBox(const QImage& shot, std::initializer_list<unsigned> colours) {
  Box box;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QRgb p = shot.pixel(x, y);
      for (unsigned c : colours)
        if (nearColour(p, c, 2)) box.add(x, y);
    }
  return box;
}

constexpr int kWidth = 640, kHeight = 360;
constexpr unsigned kMagenta = 0xFF00FF;

// One raw BGRA frame: all magenta, or the quadrants (red, green, blue, white).
QByteArray rawFrame(bool quadrants) {
  QByteArray bytes;
  bytes.reserve(kWidth * kHeight * 4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const unsigned quadrant = y < kHeight / 2 ? (x < kWidth / 2 ? 0xFF0000u : 0x00FF00u)
                                                : (x < kWidth / 2 ? 0x0000FFu : 0xFFFFFFu);
      const unsigned c = quadrants ? quadrant : kMagenta;
      bytes.append(char(c & 0xFF))
          .append(char((c >> 8) & 0xFF))
          .append(char((c >> 16) & 0xFF))
          .append(char(0xFF));
    }
  return bytes;
}

bool writeAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

TEST(WaylandRun, ThePreviewShowsThePictureInItsColoursAndGeometry) {
  fw::test::IsolatedEnvironment env;
  // Only the preview matters here: no camera, no help window.
  env.storePreference("StartCameraKey", false);
  env.storePreference("FramewellFirstRun", false);
  env.storePreference("FramewellFirstRunVers", QStringLiteral(FRAMEWELL_VERSION));
  fw::test::HeadlessSway sway(1280, 800, "#202020");
  if (!sway.ready()) GTEST_SKIP() << sway.whyNot().toStdString();
  if (!QFileInfo("/usr/bin/grim").isExecutable()) GTEST_SKIP() << "grim is not installed";

  // Frames through a pipe, so that the picture can change once the window has settled.
  fw::test::TempDir dir;
  const QString fifo = dir.filePath("frames");
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  std::signal(SIGPIPE, SIG_IGN);
  ChildProcess publisher(bin("framewell-publish"),
                         {"--input", fifo, "--size", QStringLiteral("%1x%2").arg(kWidth).arg(kHeight),
                          "--rate", "30", "--name", "Quadrants"});
  // Opened once the publisher reads it (before that there is no reader and the open fails), then
  // written blocking: the publisher takes the frames at its rate.
  int frames = -1;
  fw::test::waitUntil(
      [&] {
        frames = ::open(fifo.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return frames >= 0 || !publisher.running();
      },
      10s);
  ASSERT_GE(frames, 0) << publisher.standardError().toStdString();
  ASSERT_EQ(::fcntl(frames, F_SETFL, ::fcntl(frames, F_GETFL) & ~O_NONBLOCK), 0);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{frames};
  const QByteArray magenta = rawFrame(false), quadrants = rawFrame(true);
  ASSERT_TRUE(writeAll(frames, magenta));
  ASSERT_TRUE(publisher.waitForOutput("publishing", 10s)) << publisher.standardError().toStdString();
  // No X display: Qt takes the Wayland platform by itself.
  ChildProcess app(bin("framewell"), {},
                   sway.clientEnvironment() + QStringList{"DISPLAY=", "QT_QPA_PLATFORM="});

  const QString shotPath = dir.filePath("screen.png");
  QImage shot;
  Box box, before;
  // Takes screenshots, a frame going out before each, until `settled` holds for two in a row.
  const auto showing = [&](const QByteArray& frame, std::initializer_list<unsigned> colours,
                           const std::function<bool()>& settled) {
    box = {};
    return fw::test::waitUntil(
        [&] {
          before = box;
          if (!app.running() || !writeAll(frames, frame)) return true;
          ChildProcess grim("/usr/bin/grim", {shotPath}, sway.clientEnvironment());
          if (grim.wait(20s) != 0) return false;
          shot = QImage(shotPath);
          if (shot.isNull()) return false;
          box = pictureBox(shot, colours);
          return !box.empty() && box.width() > 200 && box == before && settled();
        },
        60s);
  };
  // First all magenta, until the splash has faded and the window has settled: the compositor
  // tiles it while Framewell sizes it to the video, and a shot taken meanwhile holds a picture
  // drawn for the size before.
  ASSERT_TRUE(showing(magenta, {kMagenta},
                      [&] {
                        return nearColour(shot.pixel((box.left + box.right) / 2, (box.top + box.bottom) / 2),
                                          kMagenta, 2);
                      }) &&
              app.running())
      << app.standardError().toStdString();
  // Then the quadrants, in a window that no longer changes: whatever part of the view the
  // compositor does not repaint keeps magenta.
  const bool shown = showing(quadrants, {0xFF0000u, 0x00FF00u, 0x0000FFu}, [&] {
    return nearColour(shot.pixel(box.right - box.width() / 4, box.bottom - box.height() / 4), 0xFFFFFF, 2);
  });
  ASSERT_TRUE(shown && app.running()) << app.standardError().toStdString();
  std::printf("preview at %d,%d, %d x %d on a %d x %d screen\n", box.left, box.top, box.width(), box.height(),
              shot.width(), shot.height());
  const QString keep = qEnvironmentVariable("FRAMEWELL_WAYLAND_SCREENSHOT");
  if (!keep.isEmpty()) shot.save(keep);

  // Native: sway holds an xdg-shell window of Framewell's (there is no XWayland here anyway).
  const auto tree = sway.message({"-t", "get_tree"});
  ASSERT_TRUE(tree);
  EXPECT_TRUE(tree->contains("\"shell\": \"xdg_shell\"")) << tree->toStdString();
  EXPECT_FALSE(tree->contains("\"shell\": \"xwayland\""));

  // Aspect fit, measured on the picture's own seams: the column where red meets green is the
  // middle of its width, the row where red meets blue the middle of its height.
  const int middleRow = (box.top + box.bottom) / 2;
  int seam = box.left;
  while (seam < box.right && nearColour(shot.pixel(seam, box.top + 5), 0xFF0000, 2)) ++seam;
  int band = box.top;
  while (band < box.bottom && nearColour(shot.pixel(box.left + 5, band), 0xFF0000, 2)) ++band;
  const int width = 2 * (seam - box.left), height = 2 * (band - box.top);
  EXPECT_NEAR(height, box.height(), 2)
      << "the picture's middle row is " << band << ", expected near " << middleRow;
  EXPECT_NEAR(width, box.width(), 2) << "the picture's middle column is " << seam;
  EXPECT_NEAR(width * 9.0 / 16.0, height, 2.0) << width << " x " << height;
  EXPECT_GT(width, 640);

  // Every pixel of the view across the window's width, on the picture's rows: the right way
  // round and never mirrored (red top left, green top right, blue bottom left, white bottom
  // right, each flat), black beside it. Nothing of an earlier picture (the magenta one, the
  // splash) may stay anywhere, the right edge included. The window is where the row just above
  // the view is not the compositor's background. The pixels next to the seams and edges may be
  // blends.
  const int viewRow = box.top - 1;
  int windowLeft = box.left, windowRight = box.left;
  while (windowLeft > 0 && !nearColour(shot.pixel(windowLeft - 1, viewRow), 0x202020, 0)) --windowLeft;
  while (windowRight + 1 < shot.width() && !nearColour(shot.pixel(windowRight + 1, viewRow), 0x202020, 0))
    ++windowRight;
  const int right = box.left + width - 1, bottom = box.top + height - 1;
  const int midX = box.left + width / 2, midY = box.top + height / 2;
  const auto nearLine = [](int v, int line) { return std::abs(v - line) <= 2; };
  int wrong = 0;
  std::string firstWrong;
  for (int y = box.top; y <= bottom; ++y)
    for (int x = windowLeft; x <= windowRight; ++x) {
      if (nearLine(x, box.left) || nearLine(x, right) || nearLine(x, midX) || nearLine(y, box.top) ||
          nearLine(y, bottom) || nearLine(y, midY))
        continue;
      const bool inside = x > box.left && x < right;
      const unsigned want = !inside    ? 0x000000u
                            : y < midY ? (x < midX ? 0xFF0000u : 0x00FF00u)
                                       : (x < midX ? 0x0000FFu : 0xFFFFFFu);
      const QRgb p = shot.pixel(x, y);
      if (nearColour(p, want, 2)) continue;
      if (wrong++ == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "at %d,%d: %06x, want %06x", x, y, p & 0xFFFFFFu, want);
        firstWrong = text;
      }
    }
  EXPECT_EQ(wrong, 0) << "pixels of the view that are not the picture or black, first " << firstWrong
                      << "; the window spans columns " << windowLeft << " to " << windowRight;
  // Letterboxed on black above and below (the window is taller than the picture).
  if (box.top > 80) {
    EXPECT_TRUE(nearColour(shot.pixel(box.left + box.width() / 2, box.top - 3), 0x000000, 2));
  }

  app.signal(SIGTERM);
  EXPECT_TRUE(app.wait(20s).has_value());
}

}  // namespace
