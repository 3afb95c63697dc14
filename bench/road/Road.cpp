// The road across processes: this program publishes numbered frames at a fixed rate, the framewell
// binary shows and serves them, and camera clients (threads of this program, or the camera
// plug-in writing raw pictures) receive them. Each arrival is matched to its publishing time.
#include "bench/road/RoadBench.h"
#include "bench/support/Spawn.h"

#include "output/client/FrameProtocolClient.h"
#include "platform/foundation/Clock.h"
#include "platform/sharing/Publisher.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kService = "org.framewell.virtualcam";  // the build tree's information table

// What one receiver saw of the counted frames: each number once, with its arrival time.
struct Receiver {
  std::map<std::uint32_t, std::uint64_t> arrivals;  // frame number -> arrival (ns)
  std::uint64_t repeated = 0, unreadable = 0;
};

using fw::bench::spawn;

// Asks the process to end and then blocks until it has, which also reaps it. Because of the wait,
// the next run does not start while the application of this one is still alive.
void stop(pid_t pid) {
  // runOnce passes -1 when it started no camera process. The check matters because kill() with -1
  // signals every process the caller may signal, and with 0 its whole process group.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// One run's shared state and the loops its threads execute. publish() runs on the thread that
// calls runOnce, while each receiver has a thread of its own. publishedAt_ links the two sides:
// publish() fills it, and arrived() looks each received number up in it.
class Run {
 public:
  Run(const Options& options, Size size) : o_(options), s_(size) {}

  // Frames numbered below this are the warm-up's: the application connects, sizes its window and
  // target, the clients register.
  std::uint32_t firstCounted() const { return std::uint32_t(o_.warmup * o_.rate); }

  void arrived(Receiver& r, const std::uint8_t* uyvy) {
    // Taken before the number is read and before the lock, so that neither decoding nor waiting
    // for another receiver adds to the measured latency.
    const std::uint64_t now = fw::monotonicNanoseconds();
    const long number = readNumber(uyvy, s_.width, s_.height);
    // Guards publishedAt_ against the publishing thread, and is held while the receiver's counters
    // change.
    std::lock_guard lock(mutex_);
    // A negative number means none could be read. A number that reads well but was not published
    // counts as unreadable too, so a misread picture cannot enter the latencies.
    if (number < 0 || publishedAt_.count(std::uint32_t(number)) == 0) {
      ++r.unreadable;
      return;
    }
    // With a warm-up of 3 s at 60 frames/s, frames 0 to 179 are dropped here and 180 is the first
    // one counted.
    if (std::uint32_t(number) < firstCounted()) return;
    // Framewell sends the newest frame once per frame report, so a frame can go out twice.
    if (!r.arrivals.emplace(std::uint32_t(number), now).second) ++r.repeated;
  }

  // Receives as a camera client on its own thread. If no connection opens within 20 s, the
  // receiver stays empty, and the run's minimum delivered count becomes 0.
  void clientLoop(Receiver& r) {
    std::unique_ptr<fw::FrameProtocolClient> client;
    const auto giveUp = Clock::now() + std::chrono::seconds(20);
    while (!client && Clock::now() < giveUp) {
      if (auto opened = fw::FrameProtocolClient::open(kService)) {
        client = std::move(*opened);
      } else {
        // The application was started just before and may not be serving yet, so a failed open is
        // retried and not treated as an error.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (!client) return;
    // Once publishing has ended, the loop goes on until 500 ms have passed without a frame, so
    // that frames still on their way are counted.
    for (auto idle = Clock::now(); publishing_ || Clock::now() - idle < std::chrono::milliseconds(500);) {
      const auto event = client->next(std::chrono::milliseconds(100));
      if (event.kind == fw::FrameProtocolClient::EventKind::Closed) break;
      if (event.kind != fw::FrameProtocolClient::EventKind::Frame) continue;
      idle = Clock::now();
      const fw::ReceivedFrame& f = *event.frame;
      // arrived() reads the pixels using the run's size, so a frame of any other size must not
      // reach it.
      if (int(f.width) == s_.width && int(f.height) == s_.height) arrived(r, f.pixels.data());
    }
  }

  // A camera that reads each frame whole and then pauses for `pause` seconds; counts frames.
  void slowLoop(double pause, std::atomic<std::uint64_t>& frames) {
    std::unique_ptr<fw::FrameProtocolClient> client;
    const auto giveUp = Clock::now() + std::chrono::seconds(20);
    while (!client && Clock::now() < giveUp) {
      if (auto opened = fw::FrameProtocolClient::open(kService)) {
        client = std::move(*opened);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (!client) return;
    // Unlike clientLoop, this ends as soon as publishing does, without a grace time, since its
    // frames do not enter the delivered count. The flag is looked at only between pauses, so
    // joining the thread can take a whole pause longer.
    while (publishing_) {
      const auto event = client->next(std::chrono::milliseconds(100));
      if (event.kind == fw::FrameProtocolClient::EventKind::Closed) return;
      if (event.kind != fw::FrameProtocolClient::EventKind::Frame) continue;
      ++frames;
      std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    }
  }

  void cameraLoop(Receiver& r, int fd) {
    // UYVY takes two bytes per pixel: 1920x1080 gives 4,147,200 bytes.
    std::vector<std::uint8_t> picture(std::size_t(s_.width) * s_.height * 2);
    for (;;) {
      std::size_t have = 0;
      // The stream has no frame marks, and read() may return any part of a picture. Exactly one
      // picture's bytes must be gathered each time, or every later picture would start at the
      // wrong place.
      while (have < picture.size()) {
        const ssize_t n = read(fd, picture.data() + have, picture.size() - have);
        // End of stream or an error ends the loop. This is how the thread finishes after runOnce
        // stops the camera process.
        if (n <= 0) return;
        have += std::size_t(n);
      }
      arrived(r, picture.data());
    }
  }

  // Publishes warm-up and counted frames at the fixed rate, serving the publisher's clients in the
  // time between. If the publisher cannot be created, published_ stays 0 and warmedUp_ false, and
  // runOnce still shuts everything down.
  void publish() {
    fw::sharing::PublisherOptions options;
    options.name = "Road " + std::to_string(s_.width) + "x" + std::to_string(s_.height);
    options.appName = "framewell-bench-road";
    fw::Expected<std::unique_ptr<fw::sharing::Publisher>> created = fw::sharing::Publisher::create(options);
    if (!created) {
      std::fprintf(stderr, "framewell-bench-road: cannot publish: %s\n", created.error().message.c_str());
      return;
    }
    std::unique_ptr<fw::sharing::Publisher> publisher = std::move(*created);
    std::vector<std::uint8_t> picture = barsPicture(s_.width, s_.height);
    const std::uint32_t total = std::uint32_t((o_.warmup + o_.seconds) * o_.rate);
    const std::uint64_t start = fw::monotonicNanoseconds();
    for (std::uint32_t n = 0; n < total; ++n) {
      // Each due time is computed from the start, not from the previous frame, so a late frame
      // does not push back the later ones. At 60 frames/s, frame 3 is due 50 ms after the start.
      const std::uint64_t due = start + std::uint64_t(double(n) * 1e9 / o_.rate);
      for (std::uint64_t now = fw::monotonicNanoseconds(); now < due; now = fw::monotonicNanoseconds()) {
        // The wait is rounded up to whole milliseconds: 0.3 ms left gives 1, where rounding down
        // would give 0 and make the loop spin. The frame can be up to a millisecond late for it,
        // which does not add up over frames.
        publisher->service(int((due - now + 999999) / 1000000));
      }
      // Releases the sampler and the preview watcher, which poll this flag, so their figures begin
      // with the first counted frame.
      if (n == firstCounted()) warmedUp_ = true;
      paintNumber(picture, s_.width, s_.height, n);
      {
        // Recorded before the frame goes out. The other way round, a fast client could deliver a
        // number that arrived() does not find yet and would count as unreadable. The latency
        // therefore includes the publishFrame call itself.
        std::lock_guard lock(mutex_);
        publishedAt_[n] = fw::monotonicNanoseconds();
      }
      publisher->publishFrame(picture.data(), std::size_t(s_.width) * 4, std::uint32_t(s_.width),
                              std::uint32_t(s_.height), fw::monotonicNanoseconds());
      publisher->service(0);
      if (n >= firstCounted()) ++published_;
    }
    // A last moment for the frames on their way.
    for (int i = 0; i < 50; ++i) publisher->service(10);
  }

  std::atomic<bool> publishing_{true};
  std::atomic<bool> warmedUp_{false};
  // Counted frames only. It needs no lock or atomic, because publish() writes it on the same
  // thread that later reads it.
  std::uint64_t published_ = 0;
  std::mutex mutex_;
  std::map<std::uint32_t, std::uint64_t> publishedAt_;  // frame number -> publish time (ns)

 private:
  // Held by reference, so the options must outlive the run.
  const Options& o_;
  Size s_;
};

struct RunResult {
  double load = 0;
  std::uint64_t published = 0, minDelivered = 0, repeated = 0, unreadable = 0;
  std::vector<double> latencyMs;  // every counted arrival of every receiver
  std::vector<double> spreadMs;   // per frame seen by all receivers: last arrival minus first
  // In percent of one core, so several busy threads can bring the process above 100.
  double cpuPercent = 0, mainPercent = 0, llvmpipePercent = 0;
  Resident rssStart, rssEnd;
  long rssMaxKb = 0;
  double previewChangesPerSecond = -1;  // -1: not measured
  std::uint64_t slowFrames = 0;
  double seconds = 0;  // measured
};

// How often the preview's picture changes: a thin strip down the middle of the application's
// window, read from the X server a few hundred times a second. The largest window shown is the
// application's (the benchmark runs on a display of its own).
class PreviewWatch {
 public:
  // Opens a connection of its own on the display named by the environment. If that fails, run()
  // returns -1, the value for "not measured".
  PreviewWatch() : display_(XOpenDisplay(nullptr)) {}
  ~PreviewWatch() {
    if (display_) XCloseDisplay(display_);
  }
  // Samples until `running` turns false; the changes seen per second.
  double run(const std::atomic<bool>& running) {
    if (!display_) return -1;
    std::uint64_t last = 0, changes = 0;
    const auto start = Clock::now();
    while (running) {
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
      const std::uint64_t h = sample();
      // Zero means that no sample could be taken. It neither counts as a change nor replaces the
      // last good value, so a short gap over an unchanged picture adds nothing. The first good
      // sample counts as one change.
      if (h != 0 && h != last) ++changes;
      if (h != 0) last = h;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return seconds > 0 ? double(changes) / seconds : -1;
  }

 private:
  std::uint64_t sample() {
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr, best = 0;
    unsigned count = 0;
    long bestArea = 0;
    XWindowAttributes bestAttributes{};
    if (XQueryTree(display_, root, &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable &&
            long(a.width) * a.height > bestArea) {
          best = children[i];
          bestArea = long(a.width) * a.height;
          bestAttributes = a;
        }
      }
      XFree(children);
    }
    if (!best || bestAttributes.height < 8) return 0;
    // Four pixels wide over the full height: for a window 1080 high that is 4,320 pixels instead
    // of the whole picture, which keeps frequent sampling cheap.
    XImage* image = XGetImage(display_, best, bestAttributes.width / 2, 0, 4, unsigned(bestAttributes.height),
                              AllPlanes, ZPixmap);
    if (!image) return 0;
    // Each pixel is mixed in by exclusive-or and a multiplication, so the result depends on the
    // pixels' order as well as their values. Only equality with the previous sample matters.
    std::uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < image->height; ++y)
      for (int x = 0; x < image->width; ++x) h = (h ^ XGetPixel(image, x, y)) * 1099511628211ull;
    XDestroyImage(image);
    return h;
  }

  Display* display_;
};

// Starts the application, the receivers and the watchers, publishes on the calling thread, then
// takes everything down in a fixed order and evaluates what the receivers stored.
RunResult runOnce(const Options& o, Size s, const std::string& root, int slowReaders = 0, double pause = 0,
                  bool watchPreview = false) {
  RunResult result;
  result.load = loadAverage();
  const std::string log = root + "/framewell.log";
  // Has to be set before the application starts, since a running process would not see the change.
  // No threads of this run exist yet either, which matters because setenv is not thread-safe.
  setenv("FRAMEWELL_OUTPUT_ROAD", o.road.c_str(), 1);
  const pid_t app = spawn({o.bin + "/framewell"}, log);
  Run run(o, s);
  // Sized once and not grown afterwards: the threads keep references to the elements, which a
  // reallocation would leave dangling.
  std::vector<Receiver> receivers(std::size_t(o.camera ? 1 : o.clients));
  std::vector<std::thread> threads;
  pid_t camera = -1;
  if (o.camera) {
    int fd = -1;
    camera = spawn({o.bin + "/framewell-camera", "--output", "raw", "--size",
                    std::to_string(s.width) + "x" + std::to_string(s.height), "--rate",
                    std::to_string(int(o.rate)), "--format", "uyvy", "--service", kService},
                   root + "/camera.log", &fd);
    // The descriptor is captured by value because the variable ends with this block, while the
    // thread lives on and closes it.
    threads.emplace_back([&, fd] {
      run.cameraLoop(receivers[0], fd);
      close(fd);
    });
  } else {
    for (Receiver& r : receivers) threads.emplace_back([&run, &r] { run.clientLoop(r); });
  }
  std::atomic<std::uint64_t> slowFrames{0};
  for (int i = 0; i < slowReaders; ++i)
    threads.emplace_back([&run, pause, &slowFrames] { run.slowLoop(pause, slowFrames); });
  std::atomic<bool> watching{true};
  std::thread preview;
  if (watchPreview) {
    preview = std::thread([&] {
      while (!run.warmedUp_ && watching) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      PreviewWatch watch;
      result.previewChangesPerSecond = watch.run(watching);
    });
  }

  // The application's CPU time and memory from the end of the warm-up on, sampled every second.
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (!run.warmedUp_ && sampling) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto start = Clock::now();
    // Baselines at the end of the warm-up; start-up cost is thereby left out of the percentages.
    const double cpu0 = processCpuSeconds(app), main0 = mainThreadCpuSeconds(app),
                 llvm0 = threadsCpuSeconds(app, "llvmpipe");
    result.rssStart = residentKb(app);
    result.rssMaxKb = result.rssStart.total;
    auto next = start;
    while (sampling) {
      // Advances from the previous target and not from the current time, so the time spent on
      // sampling does not stretch the interval.
      next += std::chrono::seconds(1);
      while (sampling && Clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!sampling) break;
      result.rssEnd = residentKb(app);
      result.rssMaxKb = std::max(result.rssMaxKb, result.rssEnd.total);
      const double wall = std::chrono::duration<double>(Clock::now() - start).count();
      // An average since the warm-up's end, overwritten with each sample: 4.5 s of CPU time over 3
      // s gives 150. The last full second's values remain.
      result.cpuPercent = 100 * (processCpuSeconds(app) - cpu0) / wall;
      result.mainPercent = 100 * (mainThreadCpuSeconds(app) - main0) / wall;
      result.llvmpipePercent = 100 * (threadsCpuSeconds(app, "llvmpipe") - llvm0) / wall;
    }
  });

  const auto measuredFrom = Clock::now() + std::chrono::duration<double>(o.warmup);
  run.publish();
  result.seconds = std::chrono::duration<double>(Clock::now() - measuredFrom).count();
  // The watcher and the sampler finish first, while the application still runs and its window and
  // process figures can be read.
  watching = false;
  if (preview.joinable()) preview.join();
  // Read before the slow readers are told to stop, so the count covers the time up to the end of
  // publishing.
  result.slowFrames = slowFrames;
  sampling = false;
  sampler.join();
  // From here the clients drain their last frames. The application is stopped only after they are
  // joined, because it is what delivers those frames.
  run.publishing_ = false;
  stop(camera);
  for (std::thread& t : threads) t.join();
  stop(app);

  result.published = run.published_;
  // Starts at the full count and is lowered by each receiver: with 600 published and clients that
  // got 600 and 598, the result is 598.
  result.minDelivered = result.published;
  for (const Receiver& r : receivers) {
    result.minDelivered = std::min<std::uint64_t>(result.minDelivered, r.arrivals.size());
    result.repeated += r.repeated;
    result.unreadable += r.unreadable;
    // All receiver threads are joined, so no lock is needed. arrived() stored only numbers found
    // in publishedAt_, so the lookup adds no entries.
    for (const auto& [number, at] : r.arrivals)
      result.latencyMs.push_back(double(at - run.publishedAt_[number]) / 1e6);
  }
  if (receivers.size() > 1) {
    // A frame seen by all receivers is also in the first one's map, so walking that map is enough.
    // Arrivals at 10.0, 10.4 and 12.1 ms give a spread of 2.1 ms; a frame that any receiver missed
    // is left out.
    for (const auto& [number, at] : receivers[0].arrivals) {
      std::uint64_t first = at, last = at;
      bool all = true;
      for (const Receiver& r : receivers) {
        const auto it = r.arrivals.find(number);
        if (it == r.arrivals.end()) {
          all = false;
          break;
        }
        first = std::min(first, it->second);
        last = std::max(last, it->second);
      }
      if (all) result.spreadMs.push_back(double(last - first) / 1e6);
    }
  }
  return result;
}

}  // namespace

// Compares one healthy client's rate and the preview's rate with and without slow readers. Only
// the first size is used, so the list must not be empty.
void runSlowReaders(const Options& o, const std::string& root) {
  const Size s = o.sizes.front();
  std::printf(
      "\n== Slow readers: publisher at %.0f frames/s of %dx%d -> framewell (%s) -> one healthy camera client "
      "beside N clients that read each frame whole and then pause; %.0f s per run after %.0f s of warm-up\n",
      o.rate, s.width, s.height, o.bin.c_str(), o.seconds, o.warmup);
  std::printf(
      "  slow  pause s   healthy frames/s   of published   vs no slow reader   preview changes/s   "
      "vs no slow reader   slow frames/s each\n");
  // A first start shows the help window over the preview; one run first gets past it.
  (void)runOnce(o, s, root);
  const RunResult reference = runOnce(o, s, root, 0, 0, true);
  // Counted frames cover o.seconds exactly, whereas the measured r.seconds also contains
  // publish()'s closing wait.
  auto fps = [&](const RunResult& r) { return double(r.minDelivered) / o.seconds; };
  const double refFps = fps(reference), refPreview = reference.previewChangesPerSecond;
  std::printf(
      "  %4d  %7s   %16.1f   %10.1f %%   %17s   %17.1f   %17s\n", 0, "-", refFps,
      100.0 * double(reference.minDelivered) / double(std::max<std::uint64_t>(1, reference.published)),
      "1.00", refPreview, "1.00");
  for (const int n : o.slowCounts) {
    for (const double pause : o.slowPauses) {
      const RunResult r = runOnce(o, s, root, n, pause, true);
      // Slow readers count warm-up frames too, so their total is divided by the time including the
      // warm-up, then by the number of readers: 540 frames in 13.5 s from 4 readers is 10 per
      // second each.
      std::printf("  %4d  %7.2f   %16.1f   %10.1f %%   %17.2f   %17.1f   %17.2f   %18.1f\n", n, pause, fps(r),
                  100.0 * double(r.minDelivered) / double(std::max<std::uint64_t>(1, r.published)),
                  refFps > 0 ? fps(r) / refFps : 0, r.previewChangesPerSecond,
                  refPreview > 0 ? r.previewChangesPerSecond / refPreview : 0,
                  double(r.slowFrames) / std::max(1.0, r.seconds + o.warmup) / n);
    }
  }
}

void runRoads(const Options& o, const std::string& root) {
  // Of the memory growth, "own" is the application's anonymous memory and "shared" the shared
  // memory it has touched, mostly the publisher's frame slots, each of which counts once it has
  // been read.
  std::printf(
      "\n== Road: publisher at %.0f frames/s -> framewell (%s road) -> %s; %d run(s) of %.0f s per size "
      "after %.0f s of warm-up\n",
      o.rate, o.road.c_str(),
      o.camera ? "framewell-camera (raw UYVY)" : (std::to_string(o.clients) + " camera client(s)").c_str(),
      o.runs, o.seconds, o.warmup);
  for (const Size s : o.sizes) {
    std::printf("\n%dx%d\n", s.width, s.height);
    std::printf(
        "  run  load  delivered (min of clients)   p50 ms   p90 ms   p99 ms  spread p99  CPU %%  main %%"
        "  llvmpipe %%  RSS MB  growth kB: own  shared\n");
    int complete = 0;
    std::vector<double> p50s, p99s, cpus;
    for (int i = 1; i <= o.runs; ++i) {
      const RunResult r = runOnce(o, s, root);
      const double share = r.published ? 100.0 * double(r.minDelivered) / double(r.published) : 0;
      // A run that published nothing would have equal counts of 0, so it is kept from passing as
      // complete.
      if (r.published > 0 && r.minDelivered == r.published) ++complete;
      p50s.push_back(median(r.latencyMs));
      p99s.push_back(percentile(r.latencyMs, 0.99));
      cpus.push_back(r.cpuPercent);
      std::printf(
          "  %3d %5.1f  %6llu / %6llu (%5.1f %%)   %7.2f  %7.2f  %7.2f  %10.2f  %5.0f  %6.0f  %10.0f  %6.1f  "
          "%14ld  %6ld\n",
          i, r.load, static_cast<unsigned long long>(r.minDelivered),
          static_cast<unsigned long long>(r.published), share, median(r.latencyMs),
          percentile(r.latencyMs, 0.9), percentile(r.latencyMs, 0.99), percentile(r.spreadMs, 0.99),
          r.cpuPercent, r.mainPercent, r.llvmpipePercent, double(r.rssEnd.total) / 1024.0,
          r.rssEnd.anon - r.rssStart.anon, r.rssEnd.shmem - r.rssStart.shmem);
      if (r.repeated || r.unreadable) {
        std::printf("        (sent again: %llu, unreadable: %llu)\n",
                    static_cast<unsigned long long>(r.repeated),
                    static_cast<unsigned long long>(r.unreadable));
      }
    }
    // Medians of the per-run values, so a single disturbed run among several hardly moves the
    // summary.
    std::printf(
        "  every frame to every client in %d of %d runs; median over runs: p50 %.2f ms, p99 %.2f ms, "
        "CPU %.0f %%\n",
        complete, o.runs, median(p50s), median(p99s), median(cpus));
  }
}

}  // namespace bench
