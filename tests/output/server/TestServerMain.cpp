// framewell-test-server: a VirtCamServer on a Qt event loop that sends a frame on a timer, so
// that tests can drive the server in a process of its own and read its standard output.
//
// Frame n (from 1) has the timestamp n and pixel byte i = (n + i) mod 256; with --number-by-clock
// n counts the intervals since the first frame instead, so that the numbers of frames the
// server could not send in time are missing from what clients receive. After every frame
// the helper prints "test-server: frame n, clients k". Whenever the cameras may have changed it
// prints "test-server: cameras k (ready r, in use u, failed f, silent s): <failure>". At the end
// (--frames or --run-ms, or on SIGTERM) it stops the server, destroys it and exits 0.

#include "output/server/CVirtCamServer.h"
#include "output/server/VirtCamServer.h"
#include "platform/foundation/Info.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addOptions({
      {"service", "Service name (default: the plug-in service name).", "name"},
      {"size", "Frame size WxH, doubles (default 8x2).", "size", "8x2"},
      {"interval", "Milliseconds between frames (default 20).", "ms", "20"},
      {"frames", "Stop after this many frames (0: never).", "n", "0"},
      {"run-ms", "Stop after this many milliseconds (0: never).", "ms", "0"},
      {"no-start", "Create and destroy the server without starting it."},
      {"start-twice", "Start the server twice."},
      {"facade", "Drive the server through CVirtCamServer."},
      {"stop-at-clients", "Stop three frames after this many clients are registered.", "n", "0"},
      {"wait-for-clients", "Send no frame before this many clients are registered.", "n", "0"},
      {"number-by-clock", "Number each frame by the intervals elapsed since the first."},
      {"pending-timeout-ms", "Time a connection has to register (default: the server's).", "ms"},
      {"socket-check-ms", "How often the server looks for its socket (default: the server's).", "ms"},
      {"log-burst", "Lines of one kind written per interval (default: the server's).", "n"},
      {"log-interval-ms", "The interval of the log's throttle (default: the server's).", "ms"},
  });
  parser.process(app);

  const QStringList size = parser.value("size").split('x');
  const fw::FrameSize frameSize{size.value(0).toDouble(), size.value(1).toDouble()};
  auto side = [](double v) { return v >= 0 && v <= 16384 ? static_cast<std::size_t>(v) : std::size_t{0}; };
  const std::size_t bytes = side(frameSize.width) * side(frameSize.height) * 2;
  std::vector<unsigned char> pixels(bytes);
  unsigned long long frames = parser.value("frames").toULongLong();
  const std::size_t stopAtClients = parser.value("stop-at-clients").toULongLong();
  std::size_t waitForClients = parser.value("wait-for-clients").toULongLong();

  std::unique_ptr<fw::VirtCamServer> server;
  fw::CVirtCamServer* facade = nullptr;
  if (parser.isSet("facade")) {
    facade = new fw::CVirtCamServer;
  } else {
    fw::VirtCamServer::Settings settings = fw::VirtCamServer::settingsFor(
        parser.isSet("service") ? parser.value("service") : fw::Info::main().pluginServiceName());
    if (parser.isSet("pending-timeout-ms")) {
      settings.pendingTimeout = std::chrono::milliseconds(parser.value("pending-timeout-ms").toInt());
    }
    if (parser.isSet("socket-check-ms")) {
      settings.socketCheckInterval = std::chrono::milliseconds(parser.value("socket-check-ms").toInt());
    }
    if (parser.isSet("log-burst")) settings.log.burst = parser.value("log-burst").toULongLong();
    if (parser.isSet("log-interval-ms")) {
      settings.log.interval = std::chrono::milliseconds(parser.value("log-interval-ms").toInt());
    }
    server = std::make_unique<fw::VirtCamServer>(settings);
    server->setCamerasChanged([&server] {
      const fw::CameraSummary c = server->cameraSummary();
      std::printf("test-server: cameras %zu (ready %zu, in use %zu, failed %zu, silent %zu): %s\n", c.cameras,
                  c.ready, c.inUse, c.failed, c.unreported, c.failure.c_str());
      std::fflush(stdout);
    });
  }
  if (parser.isSet("no-start")) {
    server.reset();
    return 0;
  }
  if (facade) {
    facade->Retain();
    facade->StartServer();
    facade->Release();
  } else {
    server->startVirtCamServer();
    if (parser.isSet("start-twice")) server->startVirtCamServer();
  }

  auto finish = [&] {
    if (facade) {
      facade->StopServer();
      facade->Release();
      facade = nullptr;
    } else if (server) {
      server->stopVirtCamServer();
      server.reset();
    }
    app.quit();
  };

  unsigned long long n = 0;
  const bool byClock = parser.isSet("number-by-clock");
  const auto interval = std::chrono::milliseconds(parser.value("interval").toInt());
  std::chrono::steady_clock::time_point first;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (!server && !facade) return;
    if (waitForClients != 0) {
      if (!server || server->mClientPorts().count() < waitForClients) return;
      waitForClients = 0;
    }
    if (byClock) {
      const auto now = std::chrono::steady_clock::now();
      if (n == 0) first = now;
      const auto due = static_cast<unsigned long long>((now - first) / interval) + 1;
      if (due <= n) return;
      n = due;
    } else {
      ++n;
    }
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(n + i);
    if (facade) {
      facade->SendFrameWithSize(pixels.data(), frameSize, n, 30000, 1000);
      std::printf("test-server: frame %llu\n", n);
    } else {
      server->sendFrameWithSize(pixels.data(), frameSize, n, 30000, 1000);
      const std::size_t clients = server->mClientPorts().count();
      std::printf("test-server: frame %llu, clients %zu\n", n, clients);
      if (stopAtClients != 0 && frames == 0 && clients >= stopAtClients) frames = n + 3;
    }
    std::fflush(stdout);
    if (frames != 0 && n >= frames) finish();
  });
  // Numbered by the clock, the timer looks four times an interval, so that a frame goes out
  // within a quarter of an interval of its time.
  timer.start(byClock ? std::max(1, parser.value("interval").toInt() / 4) : parser.value("interval").toInt());
  if (const int runMs = parser.value("run-ms").toInt(); runMs > 0) QTimer::singleShot(runMs, finish);
  // SIGTERM ends the run the same way, through a pipe that the event loop watches.
  static int termPipe[2] = {-1, -1};
  if (::pipe2(termPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    std::signal(SIGTERM, [](int) { (void)!::write(termPipe[1], "t", 1); });
    auto* term = new QSocketNotifier(termPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(term, &QSocketNotifier::activated, finish);
  }
  return app.exec();
}
