// framewell-bench-preview: what the preview costs beside the frame's road, in one process with
// the application's real parts: a publisher thread sends numbered frames through the sharing
// layer, the main thread does what Framewell does with each (the view gets the image, the output
// step converts it from its slot and sends it to a camera client on another thread, the preview
// is asked to draw) and the view draws into a window on the X server.
//
// Per run it reports Framewell's share of the process's CPU time (all threads but the
// publisher's and the camera client's) per frame, beside the floor measured in the same process
// afterwards: one read of the frame, one UYVY write of it and one send to the client. It reports
// the frame road (publication to sent) at p50 and p99, the display passes' length on the main
// thread, and how many frames waited behind a display pass: published while one was running, so
// their output step started after it.
//
// Run under a display: xvfb-run -a build/bin/framewell-bench-preview [--seconds S] [--runs N]
//   [--size WxH] [--view WxH] [--rate R] [--alternate]
// --alternate makes every other run one without the preview (the view on screen, given no frames):
// the difference is what the preview costs, under the same load.
#include "bench/support/DrainingClient.h"
#include "output/client/FrameProtocolClient.h"
#include "output/server/VirtCamServer.h"
#include "output/stage/OutputStage.h"
#include "platform/foundation/Clock.h"
#include "platform/gl/RenderThreads.h"
#include "platform/sharing/Publisher.h"
#include "platform/sharing/SyphonClient.h"
#include "platform/sharing/SyphonServerDirectory.h"
#include "view/DisplayPacer.h"
#include "view/SimpleImageView.h"

#include <libyuv/convert_from_argb.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int width = 1920, height = 1080;
  int viewWidth = 640, viewHeight = 360;
  double rate = 60;
  double seconds = 10;
  int runs = 1;
  bool alternate = false;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

double threadCpuSeconds(pthread_t thread) {
  clockid_t id;
  timespec ts{};
  if (pthread_getcpuclockid(thread, &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double ms(std::uint64_t a, std::uint64_t b) { return double(b) / 1e6 - double(a) / 1e6; }

// Main-thread deliveries of the display pacer's timer: parentless QTimers, of which the view's
// pacer is the only one in this program.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    const bool pass = event->type() == QEvent::Timer && qobject_cast<QTimer*>(receiver) != nullptr &&
                      receiver->parent() == nullptr && recording;
    const std::uint64_t start = pass ? fw::monotonicNanoseconds() : 0;
    const bool result = QApplication::notify(receiver, event);
    if (pass) passes.push_back({start, fw::monotonicNanoseconds()});
    return result;
  }
  bool recording = false;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> passes;
};

using fw::bench::DrainingClient;

// The frame number sits in the first pixel of every row, so it reads the same whichever row
// comes first.
void paintFrame(std::vector<std::uint8_t>& picture, int width, int height, std::uint32_t number) {
  for (int y = 0; y < height; ++y) std::memcpy(picture.data() + std::size_t(y) * width * 4, &number, 4);
}

struct Frame {
  std::uint64_t published = 0, started = 0, sent = 0;
};

struct RunResult {
  std::uint64_t frames = 0, received = 0, waitedBehindPass = 0;
  double framewellCpu = 0, wallSeconds = 0;  // seconds
  std::vector<double> roadMs, passMs, passAfterSentMs;
  double intervalMs = 0;
  double floorMs = 0, readMs = 0, writeMs = 0, sendMs = 0;
  std::uint64_t passesWithoutGL = 0;  // of the measured passes: pictures put onto the window from memory
};

RunResult runOnce(const Options& o, TimedApplication& app, int run, bool preview) {
  RunResult result;
  QWidget window;
  window.resize(o.viewWidth, o.viewHeight);
  fw::SimpleImageView view(&window);
  view.widget()->setGeometry(0, 0, o.viewWidth, o.viewHeight);
  window.show();
  for (auto until = Clock::now() + std::chrono::seconds(5);
       Clock::now() < until && !view.surface()->isExposed();)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  // The splash fades out over the first 2 s.
  for (auto until = Clock::now() + std::chrono::milliseconds(2100); Clock::now() < until;)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  const std::shared_ptr<fw::GLContext> context = view.openGLContext();
  if (!context) return result;
  result.intervalMs = double(fw::refreshInterval(view.surface()->screen()).count()) / 1000.0;

  const std::string service =
      "org.framewell.bench.preview." + std::to_string(getpid()) + "." + std::to_string(run);
  fw::VirtCamServer server(QString::fromStdString(service));
  server.startVirtCamServer();
  DrainingClient drain(service);
  for (int i = 0; i < 500 && server.mClientPorts().count() == 0; ++i)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  fw::OutputStage stage(fw::OutputStageDependencies{.road = fw::OutputRoad::Direct});

  const std::string id = "bench-preview-" + std::to_string(getpid()) + "-" + std::to_string(run);
  std::mutex mutex;
  std::map<std::uint32_t, Frame> frames;
  std::atomic<bool> serving{false};
  std::atomic<bool> publishing{true};
  const std::uint32_t warmup = std::uint32_t(o.rate), counted = std::uint32_t(o.seconds * o.rate);
  std::thread publisher([&] {
    fw::sharing::PublisherOptions options;
    options.name = "Preview bench";
    options.appName = "framewell-bench-preview";
    options.id = id;
    auto created = fw::sharing::Publisher::create(options);
    if (!created) {
      std::fprintf(stderr, "framewell-bench-preview: cannot publish: %s\n", created.error().message.c_str());
      publishing = false;
      return;
    }
    std::unique_ptr<fw::sharing::Publisher> p = std::move(*created);
    std::vector<std::uint8_t> picture(std::size_t(o.width) * o.height * 4);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = std::uint8_t((i * 2654435761u) >> 24);
    while (!serving && publishing) p->service(10);
    const std::uint64_t start = fw::monotonicNanoseconds();
    for (std::uint32_t n = 0; n < warmup + counted && publishing; ++n) {
      const std::uint64_t due = start + std::uint64_t(double(n) * 1e9 / o.rate);
      for (std::uint64_t now = fw::monotonicNanoseconds(); now < due; now = fw::monotonicNanoseconds())
        p->service(int((due - now + 999999) / 1000000));
      paintFrame(picture, o.width, o.height, n);
      {
        std::lock_guard lock(mutex);
        frames[n].published = fw::monotonicNanoseconds();
      }
      p->publishFrame(picture.data(), std::size_t(o.width) * 4, std::uint32_t(o.width),
                      std::uint32_t(o.height), fw::monotonicNanoseconds());
      p->service(0);
    }
    for (int i = 0; i < 20; ++i) p->service(10);
    publishing = false;
  });

  for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
    bool listed = false;
    for (const fw::ServerDescription& d : fw::SyphonServerDirectory::sharedDirectory().servers())
      listed = listed || d.value(fw::SyphonServerDescriptionUUIDKey).toString() == QString::fromStdString(id);
    if (listed) break;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  // As the application's camera road sends: what the client does not take at once goes out from
  // the stage's buffer.
  const fw::FrameSend send = [&server, &stage](const unsigned char* frame, fw::FrameSize at,
                                               std::uint64_t timestamp, std::uint32_t numerator,
                                               std::uint32_t denominator) {
    server.sendFrameWithSize(frame, at, timestamp, numerator, denominator, stage.framePixelsKeeper());
  };
  QObject receiver;
  std::shared_ptr<fw::SyphonClient> client = fw::SyphonClient::create(
      fw::ServerDescription{{fw::SyphonServerDescriptionUUIDKey, QString::fromStdString(id)}}, context,
      nullptr, [&](const std::shared_ptr<fw::SyphonClient>& reporting) {
        std::weak_ptr<fw::SyphonClient> weak = reporting;
        QMetaObject::invokeMethod(
            &receiver,
            [&, weak] {
              const std::shared_ptr<fw::SyphonClient> c = weak.lock();
              if (!c) return;
              const std::uint64_t started = fw::monotonicNanoseconds();
              std::shared_ptr<fw::SyphonImage> image = c->newFrameImage();
              if (!image) return;
              const std::optional<fw::FramePixels> pixels = image->cpuPixels();
              std::uint32_t number = 0;
              if (pixels) std::memcpy(&number, pixels->data, 4);
              const fw::FrameSize size = image->textureSize();
              // The pipeline's order: the preview first, then the camera road.
              if (preview) {
                view.setImage(image);
                view.setNeedsDisplay(true);
              }
              stage.outputFrame(c->context(), std::uint32_t(size.width), std::uint32_t(size.height),
                                image.get(), false, size, send);
              std::lock_guard lock(mutex);
              const auto it = frames.find(number);
              if (it != frames.end() && it->second.started == 0) {
                it->second.started = started;
                it->second.sent = fw::monotonicNanoseconds();
              }
            },
            Qt::QueuedConnection);
      });
  serving = true;

  double cpu0 = -1;
  Clock::time_point wall0;
  std::uint64_t received0 = 0;
  auto cpuNow = [&] {
    return processCpuSeconds() - threadCpuSeconds(publisher.native_handle()) -
           threadCpuSeconds(drain.handle());
  };
  // Wakes the loop while it waits for events; a child, so not taken for the pacer.
  QTimer tick(&receiver);
  tick.start(5);
  while (publishing) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    bool warm = false;
    {
      std::lock_guard lock(mutex);
      warm = frames.count(warmup) != 0;
    }
    if (warm && cpu0 < 0) {
      cpu0 = cpuNow();
      wall0 = Clock::now();
      received0 = drain.frames();
      result.passesWithoutGL = view.picturesWithoutGL();
      app.passes.clear();
      app.recording = true;
    }
  }
  app.recording = false;
  result.passesWithoutGL = view.picturesWithoutGL() - result.passesWithoutGL;
  result.framewellCpu = cpuNow() - cpu0;
  result.wallSeconds = std::chrono::duration<double>(Clock::now() - wall0).count();
  result.received = drain.frames() - received0;
  client->stop();

  std::vector<Frame> measured;
  {
    std::lock_guard lock(mutex);
    for (const auto& [n, f] : frames)
      if (n >= warmup) measured.push_back(f);
  }
  result.frames = measured.size();
  for (const Frame& f : measured) {
    if (f.started == 0) continue;
    result.roadMs.push_back(ms(f.published, f.sent));
    for (const auto& [start, end] : app.passes) {
      if (start < f.started && end > f.published) {
        ++result.waitedBehindPass;
        break;
      }
    }
  }
  for (const auto& [start, end] : app.passes) result.passMs.push_back(ms(start, end));
  // How long after the newest frame was sent each pass began: right after it when passes follow
  // the frames, anywhere in the gap when they drift.
  std::vector<std::uint64_t> sentTimes;
  for (const Frame& f : measured)
    if (f.sent != 0) sentTimes.push_back(f.sent);
  std::sort(sentTimes.begin(), sentTimes.end());
  for (const auto& [start, end] : app.passes) {
    const auto it = std::upper_bound(sentTimes.begin(), sentTimes.end(), start);
    if (it != sentTimes.begin()) result.passAfterSentMs.push_back(ms(*std::prev(it), start));
  }

  // The floor, same process, same frame size: one read of the frame, one UYVY write, one send.
  std::vector<std::uint8_t> bgra(std::size_t(o.width) * o.height * 4, 0x80), copy(bgra.size()),
      uyvy(std::size_t(o.width) * o.height * 2);
  std::vector<double> reads, writes, sends;
  for (int i = 0; i < 105; ++i) {
    const auto a = Clock::now();
    std::memcpy(copy.data(), bgra.data(), bgra.size());
    const auto b = Clock::now();
    libyuv::ARGBToUYVY(bgra.data(), o.width * 4, uyvy.data(), o.width * 2, o.width, o.height);
    const auto c = Clock::now();
    server.sendFrameWithSize(uyvy.data(), fw::FrameSize{double(o.width), double(o.height)},
                             fw::monotonicNanoseconds(), 30000, 1000);
    const auto d = Clock::now();
    if (i < 5) continue;
    reads.push_back(std::chrono::duration<double, std::milli>(b - a).count());
    writes.push_back(std::chrono::duration<double, std::milli>(c - b).count());
    sends.push_back(std::chrono::duration<double, std::milli>(d - c).count());
    QApplication::processEvents();
  }
  result.readMs = percentile(reads, 0.5);
  result.writeMs = percentile(writes, 0.5);
  result.sendMs = percentile(sends, 0.5);
  result.floorMs = result.readMs + result.writeMs + result.sendMs;
  publisher.join();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool value = i + 1 < argc;
    if (arg == "--seconds" && value) {
      o.seconds = std::clamp(std::atof(argv[++i]), 1.0, 3600.0);
    } else if (arg == "--runs" && value) {
      o.runs = std::clamp(std::atoi(argv[++i]), 1, 100);
    } else if (arg == "--alternate") {
      o.alternate = true;
    } else if (arg == "--rate" && value) {
      o.rate = std::clamp(std::atof(argv[++i]), 1.0, 240.0);
    } else if ((arg == "--size" || arg == "--view") && value) {
      int w = 0, h = 0;
      if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w < 2 || h < 2 || w > 8192 || h > 8192) return 2;
      (arg == "--size" ? o.width : o.viewWidth) = w;
      (arg == "--size" ? o.height : o.viewHeight) = h;
    } else {
      std::fputs(
          "usage: framewell-bench-preview [--seconds S] [--runs N] [--size WxH] [--view WxH] [--rate R] "
          "[--alternate]\n",
          stderr);
      return 2;
    }
  }
  char pattern[] = "/tmp/framewell-bench-preview-XXXXXX";
  const char* root = mkdtemp(pattern);
  if (!root) return 1;
  setenv("XDG_RUNTIME_DIR", root, 1);
  // As the application does, before the first GL context.
  fw::boundSoftwareRenderThreads();
  TimedApplication app(argc, argv);
  const char* lp = std::getenv("LP_NUM_THREADS");
  std::printf(
      "== Preview: %dx%d frames at %.0f/s shown in a %dx%d view, %d run(s) of %.0f s after 1 s of warm-up; "
      "LP_NUM_THREADS=%s\n"
      "   ms/frame: Framewell's CPU time per frame published; floor: one read + one UYVY write + one send of "
      "the frame, same run\n"
      "  run  frames  sent   ms/frame  %%core  floor ms  x floor   road p50   road p99  p99/p50  behind a "
      "pass  "
      "pass p50  pass p99\n",
      o.width, o.height, o.rate, o.viewWidth, o.viewHeight, o.runs, o.seconds, lp ? lp : "(unset)");
  for (int run = 1; run <= o.runs; ++run) {
    const bool preview = !o.alternate || run % 2 == 1;
    const RunResult r = runOnce(o, app, run, preview);
    if (r.frames == 0) return 1;
    const double perFrame = 1000.0 * r.framewellCpu / double(r.frames);
    const double p50 = percentile(r.roadMs, 0.5), p99 = percentile(r.roadMs, 0.99);
    std::printf(
        "  %3d%s  %6llu  %5llu  %8.2f  %5.1f  %8.2f  %7.1f  %9.2f  %9.2f  %7.2f  %6.1f %%       %8.2f  "
        "%8.2f\n",
        run, preview ? " " : "*", static_cast<unsigned long long>(r.frames),
        static_cast<unsigned long long>(r.received), perFrame, 100.0 * r.framewellCpu / r.wallSeconds,
        r.floorMs, r.floorMs > 0 ? perFrame / r.floorMs : 0.0, p50, p99, p50 > 0 ? p99 / p50 : 0.0,
        100.0 * double(r.waitedBehindPass) / double(r.frames), percentile(r.passMs, 0.5),
        percentile(r.passMs, 0.99));
    if (!preview) std::printf("       * without the preview\n");
    std::printf(
        "       (floor: read %.2f, write %.2f, send %.2f ms; %zu passes (%llu without GL), display interval "
        "%.2f ms, a pass begins %.2f ms (p50) / %.2f ms (p90) after the newest frame was sent)\n",
        r.readMs, r.writeMs, r.sendMs, r.passMs.size(), static_cast<unsigned long long>(r.passesWithoutGL),
        r.intervalMs, percentile(r.passAfterSentMs, 0.5), percentile(r.passAfterSentMs, 0.9));
  }
  const std::string cleanup = std::string("rm -rf '") + root + "'";
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
