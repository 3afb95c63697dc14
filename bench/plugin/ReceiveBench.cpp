// The camera's whole per-frame path at 1920x1080 into a 1280x720 camera: a real frame server
// in this process sends frames back to back over the real socket; a camera thread receives
// each one and scales it. Beside it, memcpy of the same frame, measured in the same run.
// Run on two cores:  taskset -c 0,1 build/bin/framewell-bench-plugin-receive

#include "output/client/FrameProtocolClient.h"
#include "output/server/VirtCamServer.h"
#include "platform/video/Scale.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // A private runtime folder, so that the benchmark never meets a real Framewell.
  QTemporaryDir runtime;
  QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  QCoreApplication app(argc, argv);

  const int sw = 1920, sh = 1080, dw = 1280, dh = 720;
  const int frames = 300;
  std::vector<unsigned char> frame(static_cast<std::size_t>(sw) * sh * 2);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>(i * 13);

  std::vector<unsigned char> copy(frame.size());
  auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    std::memcpy(copy.data(), frame.data(), frame.size());
    frame[static_cast<std::size_t>(i)] ^= 1;  // keep the copies from being folded away
  }
  const double memcpyMs = msSince(start) / frames;

  fw::VirtCamServer server(QStringLiteral("bench.camera"));
  server.startVirtCamServer();

  std::atomic<int> received{0};
  std::atomic<bool> registered{false};
  double receiveOnlyMs = 0, scaleMs = 0;
  std::thread camera([&] {
    auto opened = fw::FrameProtocolClient::open("bench.camera");
    if (!opened) {
      std::fprintf(stderr, "cannot connect: %s\n", opened.error().message.c_str());
      return;
    }
    std::unique_ptr<fw::FrameProtocolClient> client = std::move(*opened);
    registered = true;
    fw::FrameScaler scaler;
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(dw) * dh * 2);
    Clock::duration scaling{};
    Clock::time_point first;
    while (received < frames) {
      const auto event = client->next(std::chrono::seconds(5));
      if (event.kind != fw::FrameProtocolClient::EventKind::Frame) break;
      if (received == 0) first = Clock::now();
      const auto t = Clock::now();
      scaler.scaleInto(event.frame->pixels.data(), sw * 2, sw, sh, picture.data(), dw * 2,
                       fw::kPixelFormat_422YpCbCr8_yuvs, dw, dh);
      scaling += Clock::now() - t;
      ++received;
    }
    const double total = std::chrono::duration<double, std::milli>(Clock::now() - first).count();
    scaleMs = std::chrono::duration<double, std::milli>(scaling).count() / received;
    receiveOnlyMs = total / received - scaleMs;
  });

  // Registration arrives on this thread's event loop.
  while (!registered || server.mClientPorts().count() == 0) {
    app.processEvents(QEventLoop::AllEvents, 10);
    if (!camera.joinable()) break;
  }
  start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    server.sendFrameWithSize(frame.data(), {double(sw), double(sh)}, static_cast<std::uint64_t>(i), 30000,
                             1000);
    app.processEvents();
  }
  camera.join();
  const double perFrame = msSince(start) / frames;
  server.stopVirtCamServer();

  std::printf("frames received: %d of %d\n", received.load(), frames);
  std::printf("memcpy 1920x1080 UYVY                 %7.3f ms   1.00x\n", memcpyMs);
  std::printf("receive (socket, copy out)            %7.3f ms  %5.2fx memcpy\n", receiveOnlyMs,
              receiveOnlyMs / memcpyMs);
  std::printf("scale to 1280x720 YUYV                %7.3f ms  %5.2fx memcpy\n", scaleMs, scaleMs / memcpyMs);
  std::printf("send + receive + scale, per frame     %7.3f ms  -> %.0f frames/s\n", perFrame,
              1000.0 / perFrame);
  std::printf("60 frames/s: %s\n", perFrame < 1000.0 / 60 && received == frames ? "kept" : "NOT kept");
  return received == frames ? 0 : 1;
}
