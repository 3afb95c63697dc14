// Frame-sharing costs measured in one run: a publisher thread hands frames through the real
// socket and shared memory to a client, whose new-frame handler queues one unit of work on the
// main thread that calls newFrameImage(), as the application does. Figures are set beside a
// memcpy and a bare glTexSubImage2D of the same bytes, measured in the same process.

#include "platform/foundation/Clock.h"
#include "platform/gl/GLContext.h"
#include "platform/gl/GLObjects.h"
#include "platform/sharing/Publisher.h"
#include "platform/sharing/Syphon.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Takes the upper of the two middle values for an even count: of 60 samples, the one at index 30.
// No samples give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Rounds the position down: 145 samples at 0.95 give 137.75, so index 137. The min() keeps p = 1
// within the list.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[std::min(v.size() - 1, std::size_t(double(v.size()) * p))];
}

// Runs main-thread events until `done` holds or the time is up, without telling the caller which
// it was. The client's queued work runs only while events are processed, so every wait on this
// thread goes through here; a `done` that stays false makes it a timed pause.
void spinEvents(const std::function<bool()>& done, double seconds) {
  const std::uint64_t end = fw::monotonicNanoseconds() + std::uint64_t(seconds * 1e9);
  while (!done() && fw::monotonicNanoseconds() < end)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

struct Result {
  double memcpyMs, uploadMs, latencyMedianMs, latencyP95Ms, pingPongFps, freeRunFps;
};

// Measures one frame size. The memcpy and the upload come first, while no publisher is running.
// After that the main thread moves `phase` forward and the publisher thread follows it, first with
// one frame in flight and then without waiting for the reader. The thread refers to locals of this
// function, so it must be joined before the return.
Result run(const std::shared_ptr<fw::GLContext>& context, std::uint32_t width, std::uint32_t height) {
  Result r{};
  const std::size_t bytes = std::size_t(width) * height * 4;
  std::vector<std::uint8_t> source(bytes), target(bytes);
  // A repeating pattern that wraps at 256: index 36 gives 252 and index 37 gives 3.
  for (std::size_t i = 0; i < bytes; ++i) source[i] = std::uint8_t(i * 7);

  std::vector<double> copies;
  for (int i = 0; i < 60; ++i) {
    const std::uint64_t t0 = fw::monotonicNanoseconds();
    std::memcpy(target.data(), source.data(), bytes);
    copies.push_back(double(fw::monotonicNanoseconds() - t0) / 1e6);
  }
  r.memcpyMs = median(copies);

  {
    fw::ScopedContext scope(context);
    QOpenGLFunctions_3_2_Core* f = context->functions();
    GLuint name = 0;
    f->glGenTextures(1, &name);
    fw::GLTexture texture(context, name);
    f->glBindTexture(GL_TEXTURE_RECTANGLE, name);
    // Storage is allocated before the loop, so the samples hold the transfer alone.
    f->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_BGRA,
                    GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    std::vector<double> uploads;
    for (int i = 0; i < 60; ++i) {
      const std::uint64_t t0 = fw::monotonicNanoseconds();
      f->glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, GLsizei(width), GLsizei(height), GL_BGRA,
                         GL_UNSIGNED_INT_8_8_8_8_REV, source.data());
      // Without this the sample could end while the transfer is still queued.
      f->glFinish();
      uploads.push_back(double(fw::monotonicNanoseconds() - t0) / 1e6);
    }
    f->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    r.uploadMs = median(uploads);
  }

  // The client below looks for the source by this same string, so both sides must use it
  // unchanged.
  const std::string id = "bench-" + std::to_string(width) + "x" + std::to_string(height);
  std::atomic<int> phase{0};  // 0 wait for reader, 1 ping-pong, 2 free run, 3 quit
  std::atomic<std::uint64_t> consumed{0};
  std::atomic<std::uint64_t> published{0};
  std::atomic<std::uint64_t> publishStart{0};
  std::atomic<bool> ready{false};
  std::thread publisherThread([&] {
    auto created = fw::sharing::Publisher::create({"Bench", "framewell-bench-sharing", id, 3, {}});
    if (!created) {
      std::fprintf(stderr, "bench: %s\n", created.error().message.c_str());
      std::exit(1);
    }
    std::unique_ptr<fw::sharing::Publisher> publisher = std::move(*created);
    // Set only once the publisher exists, so that the client normally has a source to connect to.
    ready = true;
    std::vector<std::uint8_t> picture(source);
    while (phase == 0) publisher->service(5);
    while (phase == 1) {
      // Publishing frame n + 1 is followed by a wait until `consumed` reaches n + 1: the first
      // frame has n = 0 and waits for 1. The wait also ends when the phase changes, so a frame
      // that is never consumed cannot hold up the later phases.
      const std::uint64_t n = published;
      // Stored before the frame is handed over, because the main thread subtracts it as soon as
      // the image is there.
      publishStart = fw::monotonicNanoseconds();
      publisher->publishFrame(picture.data(), std::size_t(width) * 4, width, height, publishStart);
      ++published;
      while (phase == 1 && consumed < n + 1) publisher->service(1);
    }
    // As fast as the reader frees slots; frames it cannot take are skipped, not queued.
    while (phase == 2) {
      publisher->publishFrame(picture.data(), std::size_t(width) * 4, width, height,
                              fw::monotonicNanoseconds());
      // Service still gets a turn after every frame, but with a zero wait so that it does not set
      // the pace.
      publisher->service(0);
    }
    while (phase != 3) publisher->service(5);
  });
  spinEvents([&] { return ready.load(); }, 5);

  // `latencies` and `units` are used only on the main thread and need no lock; the counters shared
  // with the publisher thread are atomic.
  std::vector<double> latencies;
  std::uint64_t units = 0;
  auto client = fw::SyphonClient::create(
      fw::ServerDescription{{fw::SyphonServerDescriptionUUIDKey, QString::fromStdString(id)}}, context,
      nullptr, [&](const std::shared_ptr<fw::SyphonClient>& reporting) {
        // Queued to the application object, so the work runs on the main thread whichever thread
        // reports the frame. Capturing `reporting` by value keeps the client alive until then.
        QMetaObject::invokeMethod(
            qApp,
            [&, reporting] {
              auto image = reporting->newFrameImage();
              ++units;
              if (phase == 1 && image) {
                latencies.push_back(double(fw::monotonicNanoseconds() - publishStart) / 1e6);
                // Comes after the latency is taken: this releases the publisher, which then
                // overwrites `publishStart` for the next frame.
                ++consumed;
              }
            },
            Qt::QueuedConnection);
      });
  // Give the reader time to connect and greet before the first frame.
  spinEvents([] { return false; }, 0.3);
  phase = 1;
  const int pings = 150;
  const std::uint64_t pingStart = fw::monotonicNanoseconds();
  spinEvents([&] { return consumed >= std::uint64_t(pings); }, 30);
  // Uses the frames really consumed, so a run cut off at 30 s still gives a true rate. 150 frames
  // in 0.5 s read as 300 per second.
  r.pingPongFps = double(consumed) / (double(fw::monotonicNanoseconds() - pingStart) / 1e9);
  // The first frames pay for texture creation; latency is about the steady state.
  if (latencies.size() > 10) latencies.erase(latencies.begin(), latencies.begin() + 5);
  r.latencyMedianMs = median(latencies);
  r.latencyP95Ms = percentile(latencies, 0.95);

  // Drops the ping-pong units from the count; 150 of them would add about 75 frames per second to
  // a 2 s run.
  units = 0;
  phase = 2;
  const std::uint64_t freeStart = fw::monotonicNanoseconds();
  spinEvents([] { return false; }, 2.0);
  r.freeRunFps = double(units) / (double(fw::monotonicNanoseconds() - freeStart) / 1e9);
  // Must precede the join, since the publisher thread leaves its last loop only in this phase.
  phase = 3;
  client->stop();
  publisherThread.join();
  // Work queued before the stop refers to this function's locals, so it gets a chance to run while
  // they still exist.
  spinEvents([] { return false; }, 0.1);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // A private sources folder, so that the run neither sees nor disturbs the user's sources.
  char runtime[] = "/tmp/framewell-bench-XXXXXX";
  if (mkdtemp(runtime) == nullptr) return 1;
  // Set before any publisher or client is made, so that both use the new folder.
  setenv("XDG_RUNTIME_DIR", runtime, 1);
  QGuiApplication app(argc, argv);
  auto context = fw::GLContext::create();
  if (!context) {
    std::fprintf(stderr, "bench: no GL context (run under Xvfb)\n");
    return 1;
  }
  // glGetString needs a current context, which the lambda provides for the length of the call. The
  // string belongs to GL and stays valid after the scope ends.
  std::printf("frame sharing, %u CPUs, GL: %s\n", std::thread::hardware_concurrency(), [&] {
    fw::ScopedContext scope(context);
    return reinterpret_cast<const char*>(context->functions()->glGetString(GL_RENDERER));
  }());
  std::printf("%-10s %9s %9s %12s %12s %11s %11s %13s %13s\n", "size", "memcpy", "upload", "latency p50",
              "latency p95", "1-in-flight", "free run", "p50/memcpy", "p50/upload");
  std::printf("%-10s %9s %9s %12s %12s %11s %11s %13s %13s\n", "", "ms", "ms", "ms", "ms", "frames/s",
              "frames/s", "ratio", "ratio");
  for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t>{1280, 720}, {1920, 1080}}) {
    const Result r = run(context, w, h);
    std::printf("%-10s %9.3f %9.3f %12.3f %12.3f %11.0f %11.0f %13.1f %13.2f\n",
                (std::to_string(w) + "x" + std::to_string(h)).c_str(), r.memcpyMs, r.uploadMs,
                r.latencyMedianMs, r.latencyP95Ms, r.pingPongFps, r.freeRunFps,
                r.latencyMedianMs / r.memcpyMs, r.latencyMedianMs / r.uploadMs);
    // Shows each size as soon as it is measured, even when the output goes to a pipe or a file.
    std::fflush(stdout);
  }
  std::error_code ignored;
  std::filesystem::remove_all(runtime, ignored);
  return 0;
}
