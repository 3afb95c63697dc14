// framewell-test-vm-source: a frame server that sends the test picture of TestPicture.h, for the
// tests that run the camera against a real V4L2 loopback device in a virtual machine.
//
// Without a GPU and under instruction-set emulation the whole application (publisher, GL
// preview and output stage under Xvfb) is far too slow to keep a frame rate, so these tests
// feed the camera from the frame server alone; the server is the application's own.
//
// Prints "vm-source: started" once serving and "vm-source: frame N, clients K" per frame.

#include "output/server/VirtCamServer.h"
#include "tests/support/TestPicture.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

bool parseSize(const QString& text, int* width, int* height) {
  const QStringList parts = text.split('x');
  bool okW = false, okH = false;
  if (parts.size() != 2) return false;
  *width = parts[0].toInt(&okW);
  *height = parts[1].toInt(&okH);
  return okW && okH && *width >= 2 && *width % 2 == 0 && *height >= 2 && *width <= 4096 && *height <= 4096;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addOptions({
      {"service", "Service name.", "name"},
      {"size", "Frame size WxH (even width).", "size", "640x480"},
      {"rate", "Frames per second.", "n", "30"},
      {"resize-after", "Switch to --resize after this many frames (0: never).", "n", "0"},
      {"resize", "The size to switch to.", "size", "640x360"},
      {"run-ms", "Stop after this many milliseconds (0: never).", "ms", "0"},
  });
  parser.process(app);
  int width = 0, height = 0, resizedWidth = 0, resizedHeight = 0;
  if (!parseSize(parser.value("size"), &width, &height) ||
      !parseSize(parser.value("resize"), &resizedWidth, &resizedHeight)) {
    std::fprintf(stderr, "vm-source: bad size\n");
    return 2;
  }
  const int rate = std::max(1, parser.value("rate").toInt());
  const unsigned long long resizeAfter = parser.value("resize-after").toULongLong();

  fw::VirtCamServer server(parser.value("service"));
  server.setCamerasChanged([&server] {
    const fw::CameraSummary c = server.cameraSummary();
    std::printf("vm-source: cameras %zu (ready %zu, in use %zu, failed %zu, silent %zu): %s\n", c.cameras,
                c.ready, c.inUse, c.failed, c.unreported, c.failure.c_str());
    std::fflush(stdout);
  });
  server.startVirtCamServer();
  std::printf("vm-source: started\n");
  std::fflush(stdout);

  std::vector<std::uint8_t> picture = fw::test::testPictureUYVY(width, height);
  unsigned long long n = 0;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++n;
    if (resizeAfter != 0 && n == resizeAfter + 1) {
      width = resizedWidth;
      height = resizedHeight;
      picture = fw::test::testPictureUYVY(width, height);
    }
    server.sendFrameWithSize(picture.data(), {double(width), double(height)}, n, 30000, 1000);
    std::printf("vm-source: frame %llu, clients %zu\n", n, server.mClientPorts().count());
    std::fflush(stdout);
  });
  timer.start(1000 / rate);
  if (const int runMs = parser.value("run-ms").toInt(); runMs > 0)
    QTimer::singleShot(runMs, &app, [&] {
      server.stopVirtCamServer();
      app.quit();
    });
  return app.exec();
}
