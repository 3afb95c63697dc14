// framewell-bench-soak: Framewell for a long while at 1080p60 with the camera plug-in and four
// camera clients, while the publisher and the camera are killed and started again every few
// minutes. Reports the frames lost outside those restarts (each receiver's own: from a kill to
// the first frame it gets again), how long each receiver took to come back, and Framewell's
// resident memory and open descriptors over time beside their values at the start.
//
// The publisher is this program again (--publish), numbering each frame by the time it is due
// from one epoch, so that numbers go on across its restarts; it marks what it published in a
// file both processes map. Run under a display (xvfb-run).
#include "bench/road/RoadBench.h"
#include "bench/support/Spawn.h"

#include "output/client/FrameProtocolClient.h"
#include "platform/foundation/Clock.h"
#include "platform/sharing/Publisher.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kService = "org.framewell.virtualcam";  // the build tree's information table

struct Options {
  double minutes = 60;
  int width = 1920, height = 1080;
  int rate = 60;
  int clients = 4;
  double restartEvery = 180;  // seconds between publisher kills; the camera's come halfway between
  double sampleEvery = 10;
  double settle = 10;  // seconds before the first restart and before counting starts
  std::string bin = FRAMEWELL_BIN_DIR;
  std::string app, camera;  // the programs; default: framewell and framewell-camera in `bin`
  std::string out;          // a folder for the CSV and logs; default: a fresh one in /tmp
};

// A byte per frame number, shared between processes through a mapped file.
class FrameMarks {
 public:
  // The publisher and the parent open the same path with the same count. A new file grows to that
  // length filled with zeros, meaning nothing is marked yet. A restarted publisher finds the file
  // at its full length already, so earlier marks stay. The mapping remains valid after the
  // descriptor is closed.
  bool open(const std::string& path, std::size_t count) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, off_t(count)) != 0) return false;
    void* p = ::mmap(nullptr, count, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return false;
    bytes_ = static_cast<std::uint8_t*>(p);
    count_ = count;
    return true;
  }
  void mark(std::uint64_t n) {
    // Relaxed order is enough because each byte stands alone and no other data is read on the
    // strength of it. Numbers past the end are ignored here and read as unmarked in has().
    if (n < count_) __atomic_store_n(&bytes_[n], std::uint8_t(1), __ATOMIC_RELAXED);
  }
  bool has(std::uint64_t n) const { return n < count_ && __atomic_load_n(&bytes_[n], __ATOMIC_RELAXED) != 0; }
  std::size_t count() const { return count_; }

 private:
  std::uint8_t* bytes_ = nullptr;
  std::size_t count_ = 0;
};

// What one receiver got: a mark per frame number, and a running count for the samples.
struct Receiver {
  std::string name;
  std::vector<std::uint8_t> got;
  std::vector<std::uint64_t> at;  // when each frame came, nanoseconds on the monotonic clock
  std::atomic<std::uint64_t> frames{0};
  // Guards got and at while the receiving thread runs. The final report reads them without the
  // lock, which is right only because that thread has been joined by then.
  std::mutex mutex;
  // `read` is what the picture carries: the frame number modulo 65536 (16 bands); `expected` the
  // number due now, from the clock. The frame is the one with that remainder closest to it.
  void mark(long read, std::uint64_t expected, std::uint64_t now) {
    // readNumber returns -1 when the bands do not form a number, and such a picture is not
    // counted.
    if (read < 0) return;
    // Puts the remainder into the same block of 65536 as the expected number, then tries one block
    // either side. With 65540 expected and 65535 read, base is 131071; 65535 is only 5 away and
    // wins, so a late frame from before the wrap is still placed correctly.
    const std::int64_t base = std::int64_t(expected) - std::int64_t(expected % 65536) + read;
    std::int64_t n = base;
    for (const std::int64_t c : {base - 65536, base + 65536})
      if (std::llabs(c - std::int64_t(expected)) < std::llabs(n - std::int64_t(expected))) n = c;
    // Near the start the closest candidate can lie before frame 0: with 3 expected and 65535 read
    // it is -1, which is dropped.
    if (n < 0) return;
    std::lock_guard lock(mutex);
    // A frame that arrives again changes nothing: the first arrival sets the time and adds to the
    // running count. Numbers beyond the planned length are ignored.
    if (std::size_t(n) < got.size() && !got[std::size_t(n)]) {
      got[std::size_t(n)] = 1;
      at[std::size_t(n)] = now;
      ++frames;
    }
  }
};

using fw::bench::spawn;

// Sends the signal and blocks until the child is reaped, so no zombie is left and the caller can
// start a successor at once. The pid check matters: kill() takes 0 as the caller's process group
// and -1 as every process it may signal.
void end(pid_t pid, int sig) {
  if (pid <= 0) return;
  kill(pid, sig);
  int status = 0;
  waitpid(pid, &status, 0);
}

// Returns -1 when the folder cannot be opened, for instance because the process has gone. Names
// starting with a dot are the folder's own entries and not descriptors.
int openDescriptors(pid_t pid) {
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!d) return -1;
  int n = 0;
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// The epoch is handed from the parent to the publisher as a number on this clock, so both
// processes must read the same one.
std::uint64_t nowNs() { return fw::monotonicNanoseconds(); }

// ---- the publisher process

int publish(std::uint64_t epochNs, const std::string& marksPath, std::size_t count, int rate, int width,
            int height) {
  FrameMarks marks;
  if (!marks.open(marksPath, count)) return 1;
  fw::sharing::PublisherOptions options;
  options.name = "Soak";
  options.appName = "framewell-bench-soak";
  auto created = fw::sharing::Publisher::create(options);
  if (!created) {
    std::fprintf(stderr, "framewell-bench-soak: cannot publish: %s\n", created.error().message.c_str());
    return 1;
  }
  std::unique_ptr<fw::sharing::Publisher> publisher = std::move(*created);
  std::vector<std::uint8_t> picture = bench::barsPicture(width, height);
  // Kept as a fraction, 16666666.67 ns at 60 per second. Due times are worked out from the epoch
  // as n * period, so rounding does not add up over a long run.
  const double period = 1e9 / rate;
  // A publisher started after the epoch begins with the next frame to fall due: 2.505 s in at 60
  // per second gives 150.3, so it starts with 151. Frames due while no publisher ran stay
  // unmarked.
  std::uint64_t n = nowNs() > epochNs ? std::uint64_t(double(nowNs() - epochNs) / period) + 1 : 0;
  while (n < count) {
    const std::uint64_t due = epochNs + std::uint64_t(double(n) * period);
    // Serves clients while waiting for the due time. The rest is rounded up to whole milliseconds,
    // so 16.2 ms becomes 17; rounding down would turn the last fraction into 0 and make this a
    // busy loop.
    for (std::uint64_t now = nowNs(); now < due; now = nowNs())
      publisher->service(int((due - now + 999999) / 1000000));
    bench::paintNumber(picture, width, height, std::uint32_t(n));
    publisher->publishFrame(picture.data(), std::size_t(width) * 4, std::uint32_t(width),
                            std::uint32_t(height), nowNs());
    // Marked after publishing, so a kill between the two steps leaves the frame unmarked. The
    // report judges marked frames alone and will not call that one lost.
    marks.mark(n);
    publisher->service(0);
    // Behind by more than a frame (a stall of this process): go on with the frame due now.
    const std::uint64_t late = nowNs() > epochNs ? std::uint64_t(double(nowNs() - epochNs) / period) : 0;
    // On time, late equals n and the next number is n + 1. After a stall at frame 100 that lasts
    // until 130 is due, it jumps to 130; the numbers between are neither published nor marked, so
    // they do not count as losses.
    n = std::max(n + 1, late);
  }
  return 0;
}

// ---- the run

class Soak {
 public:
  Soak(Options o, std::string root) : o_(std::move(o)), root_(std::move(root)) {
    // The settling time and 30 s to spare are added to the planned minutes. With the defaults this
    // is (3600 + 10 + 30) * 60 = 218400 numbers, and the marks file and the receivers' arrays all
    // have this length.
    count_ = std::size_t((o_.minutes * 60 + o_.settle + 30) * o_.rate);
    // The camera is receiver 0 and client i is receiver 1 + i; the threads rely on these places.
    // Receivers sit behind pointers because a mutex and an atomic cannot be moved when the vector
    // grows.
    receivers_.push_back(std::make_unique<Receiver>());
    receivers_.back()->name = "camera";
    for (int i = 0; i < o_.clients; ++i) {
      receivers_.push_back(std::make_unique<Receiver>());
      receivers_.back()->name = "client " + std::to_string(i + 1);
    }
    for (auto& r : receivers_) {
      r->got.assign(count_, 0);
      r->at.assign(count_, 0);
    }
  }

  // Starts the application, the publisher, the camera and the clients, then works through restarts
  // and samples on one thread until the time is up. At the end the receiving threads are joined
  // before the report reads what they stored.
  int run() {
    const std::string marksPath = root_ + "/published.bin";
    if (!published_.open(marksPath, count_)) return 1;
    startApp();
    // Frame 0 is due one second from now, which gives the publisher time to start. The run's own
    // time begins at that same second before the epoch, see since().
    epoch_ = nowNs() + 1'000'000'000ull;
    startPublisher(marksPath);
    startCamera();
    for (int i = 0; i < o_.clients; ++i) clients_.emplace_back([this, i] { clientLoop(*receivers_[1 + i]); });

    std::FILE* csv = std::fopen((o_.out + "/soak.csv").c_str(), "w");
    std::fprintf(csv,
                 "seconds,framewell_rss_kb,framewell_anon_kb,framewell_shmem_kb,framewell_fds,camera_rss_kb,"
                 "camera_fds");
    for (auto& r : receivers_) std::fprintf(csv, ",%s_fps", r->name.c_str());
    std::fprintf(csv, "\n");
    std::printf("   time  framewell RSS MB (own, shared)  fds | camera RSS MB fds | frames/s: camera");
    for (int i = 0; i < o_.clients; ++i) std::printf(" c%d", i + 1);
    std::printf("\n");

    const double total = o_.minutes * 60;
    // With the defaults the publisher is killed at 190 s, 370 s and so on, and the camera at 100
    // s, 280 s and so on, so the two outages stay well apart and a loss can be tied to one of
    // them.
    double nextSample = o_.settle, nextPublisher = o_.settle + o_.restartEvery,
           nextCamera = o_.settle + o_.restartEvery / 2;
    std::vector<std::uint64_t> last(receivers_.size(), 0);
    double lastSampleAt = 0;
    for (double t = since(); t < total + o_.settle; t = since()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Framewell or the camera ending by themselves is a finding: it is noted, counted as an
      // outage of its own, and the program is started again.
      int status = 0;
      // With WNOHANG the call returns the pid only if the child has ended, and it reaps the child
      // at the same time. The raw status is kept and decoded in the report.
      if (waitpid(app_, &status, WNOHANG) == app_) {
        const std::uint64_t ended = nowNs();
        unexpected_.push_back({"framewell", t, status});
        startApp();
        appOutages_.push_back({ended, nowNs(), "framewell"});
      }
      if (waitpid(camera_, &status, WNOHANG) == camera_) {
        const std::uint64_t ended = nowNs();
        unexpected_.push_back({"framewell-camera", t, status});
        // The reader thread ends by itself once the camera's output closes. It must be joined
        // before startCamera assigns a new thread, because assigning over a joinable std::thread
        // terminates the program.
        if (cameraReader_.joinable()) cameraReader_.join();
        startCamera();
        cameraOutages_.push_back({ended, nowNs(), "camera"});
      }
      if (t >= nextPublisher) {
        nextPublisher += o_.restartEvery;
        const std::uint64_t killed = nowNs();
        // SIGKILL gives the publisher no chance to tidy up, so the application has to notice by
        // itself that its source is gone.
        end(publisher_, SIGKILL);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // The restart time is taken just before the new process is started, so the way back of
        // each receiver includes the publisher's own start-up.
        publisherOutages_.push_back({killed, nowNs(), "publisher"});
        startPublisher(marksPath);
      }
      if (t >= nextCamera) {
        nextCamera += o_.restartEvery;
        const std::uint64_t killed = nowNs();
        end(camera_, SIGKILL);
        if (cameraReader_.joinable()) cameraReader_.join();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        cameraOutages_.push_back({killed, nowNs(), "camera"});
        startCamera();
      }
      if (t >= nextSample) {
        nextSample += o_.sampleEvery;
        const bench::Resident rss = bench::residentKb(app_);
        const bench::Resident cam = bench::residentKb(camera_);
        const int fds = openDescriptors(app_), camFds = openDescriptors(camera_);
        // The first sample, taken once the settling time is over, is the baseline that the report
        // compares the end and the maxima with.
        if (samples_.empty()) first_ = {rss.total, rss.anon, rss.shmem, fds};
        samples_.push_back({rss.total, rss.anon, rss.shmem, fds});
        // A restart above took seconds: the rates are over the time that really passed.
        const double sampledAt = since();
        // A first sample at 10.1 s covers 9.1 s of frames. Later ones cover the time since the
        // previous sample, which a restart can stretch by two seconds.
        const double span =
            lastSampleAt == 0 ? sampledAt - 1 : sampledAt - lastSampleAt;  // frames start at 1 s
        lastSampleAt = sampledAt;
        std::fprintf(csv, "%.0f,%ld,%ld,%ld,%d,%ld,%d", sampledAt, rss.total, rss.anon, rss.shmem, fds,
                     cam.total, camFds);
        std::printf("  %5.0f  %6.1f (%6.1f, %6.1f)  %4d | %6.1f %4d |          ", sampledAt,
                    double(rss.total) / 1024, double(rss.anon) / 1024, double(rss.shmem) / 1024, fds,
                    double(cam.total) / 1024, camFds);
        for (std::size_t i = 0; i < receivers_.size(); ++i) {
          const std::uint64_t now = receivers_[i]->frames;
          const double fps = double(now - last[i]) / span;
          last[i] = now;
          std::fprintf(csv, ",%.1f", fps);
          std::printf(" %5.1f", fps);
        }
        std::fprintf(csv, "\n");
        // Flushed after each sample, so the table can be followed during a long run and survives
        // if the run is broken off.
        std::fflush(csv);
        std::printf("\n");
        std::fflush(stdout);
      }
    }
    const std::uint64_t endedAt = nowNs();
    // Set before the children are ended, so the clients leave their loops instead of connecting
    // again. Ending the camera closes its output, which lets its reader finish, and the
    // application goes last, after the client threads have been joined.
    stopping_ = true;
    end(publisher_, SIGTERM);
    end(camera_, SIGTERM);
    if (cameraReader_.joinable()) cameraReader_.join();
    for (std::thread& c : clients_) c.join();
    end(app_, SIGTERM);
    std::fclose(csv);
    report(endedAt);
    return 0;
  }

 private:
  struct Outage {
    std::uint64_t killed, restarted;
    const char* program;
  };
  struct Sample {
    long rss, anon, shmem;
    int fds;
  };
  struct Ending {
    const char* program;
    double at;
    int status;
  };

  // Losing the publisher or the application interrupts all receivers, whereas a camera restart
  // touches the camera alone. The camera is recognised by the name given in the constructor.
  std::vector<Outage> outagesOf(const Receiver& r) const {
    std::vector<Outage> outages = publisherOutages_;
    outages.insert(outages.end(), appOutages_.begin(), appOutages_.end());
    if (r.name == "camera") outages.insert(outages.end(), cameraOutages_.begin(), cameraOutages_.end());
    return outages;
  }

  void startApp() {
    app_ = spawn({o_.app.empty() ? o_.bin + "/framewell" : o_.app}, root_ + "/framewell.log");
  }

  // Seconds since one second before the epoch, so frame 0 is due at 1.0. The restart schedule, the
  // samples and the printed times of lost frames use this scale.
  double since() const { return double(nowNs() - (epoch_ - 1'000'000'000ull)) / 1e9; }
  // The number of the frame due at this moment, or 0 before the epoch. Receivers need it to turn a
  // 16-bit remainder back into a full frame number.
  std::uint64_t dueNow() const {
    const std::uint64_t now = nowNs();
    return now > epoch_ ? std::uint64_t(double(now - epoch_) * o_.rate / 1e9) : 0;
  }
  // Follows the publisher's own reckoning from the epoch. The two must agree, or frames would be
  // set against the wrong outage window.
  std::uint64_t dueNs(std::uint64_t n) const { return epoch_ + std::uint64_t(double(n) * 1e9 / o_.rate); }

  void startPublisher(const std::string& marksPath) {
    char self[4096];
    // readlink does not add a terminating zero, so one byte of the buffer is held back for it.
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    self[len > 0 ? len : 0] = 0;
    // The order of these arguments must match the --publish branch in main, which expects exactly
    // seven words including the program name. Handing over the same epoch each time lets the
    // numbers go on across restarts.
    publisher_ = spawn({self, "--publish", std::to_string(epoch_), marksPath, std::to_string(count_),
                        std::to_string(o_.rate), std::to_string(o_.width) + "x" + std::to_string(o_.height)},
                       root_ + "/publisher.log");
  }

  void startCamera() {
    int fd = -1;
    camera_ = spawn({o_.camera.empty() ? o_.bin + "/framewell-camera" : o_.camera, "--output", "raw",
                     "--size", std::to_string(o_.width) + "x" + std::to_string(o_.height), "--rate",
                     std::to_string(o_.rate), "--format", "uyvy", "--service", kService},
                    root_ + "/camera.log", &fd);
    // The thread takes its own copy of the descriptor and closes it when the stream ends, so each
    // camera process has its own reader and descriptor.
    cameraReader_ = std::thread([this, fd] {
      std::vector<std::uint8_t> picture(std::size_t(o_.width) * o_.height * 2);
      for (;;) {
        std::size_t have = 0;
        // A read may return part of a frame, so pieces are gathered until one is whole: 4147200
        // bytes at 1920x1080. The raw stream is cut by byte count alone, so a miscounted byte
        // would shift all later frames.
        while (have < picture.size()) {
          const ssize_t n = read(fd, picture.data() + have, picture.size() - have);
          if (n <= 0) {
            close(fd);
            return;
          }
          have += std::size_t(n);
        }
        receivers_[0]->mark(bench::readNumber(picture.data(), o_.width, o_.height), dueNow(), nowNs());
      }
    });
  }

  // Connects, receives until the connection closes, then connects again. This is how a client
  // finds its way back when the application has been restarted.
  void clientLoop(Receiver& r) {
    while (!stopping_) {
      auto opened = fw::FrameProtocolClient::open(kService);
      if (!opened) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      std::unique_ptr<fw::FrameProtocolClient> client = std::move(*opened);
      while (!stopping_) {
        // The 100 ms limit bounds how long a quiet connection can keep the thread from seeing that
        // the run is stopping.
        const auto event = client->next(std::chrono::milliseconds(100));
        if (event.kind == fw::FrameProtocolClient::EventKind::Closed) break;
        if (event.kind != fw::FrameProtocolClient::EventKind::Frame) continue;
        const fw::ReceivedFrame& f = *event.frame;
        // The bands are read at the run's size, so frames of another size are passed over.
        if (int(f.width) == o_.width && int(f.height) == o_.height)
          r.mark(bench::readNumber(f.pixels.data(), o_.width, o_.height), dueNow(), nowNs());
      }
    }
  }

  void report(std::uint64_t endedAt) {
    // Counted: frames due from the settling time on, up to two seconds before the end.
    const std::uint64_t from = std::uint64_t(o_.settle * o_.rate);
    // The two seconds kept free at the end give the last counted frames time to arrive before they
    // could be called lost.
    std::uint64_t to = from;
    while (to < count_ && dueNs(to) + 2'000'000'000ull < endedAt) ++to;
    std::uint64_t publishedCount = 0;
    for (std::uint64_t n = from; n < to; ++n) publishedCount += published_.has(n) ? 1 : 0;
    std::printf("\n== Soak: %.0f min at %dx%d, %d frames/s; publisher killed %zu times, camera %zu times\n",
                o_.minutes, o_.width, o_.height, o_.rate, publisherOutages_.size(), cameraOutages_.size());
    for (const Ending& e : unexpected_) {
      std::printf("  %s ended by itself at %.0f s (%s %d); started again\n", e.program, e.at,
                  WIFSIGNALED(e.status) ? "signal" : "exit code",
                  WIFSIGNALED(e.status) ? WTERMSIG(e.status) : WEXITSTATUS(e.status));
    }
    std::printf("  frames published (counted span): %llu of %llu due\n",
                static_cast<unsigned long long>(publishedCount), static_cast<unsigned long long>(to - from));
    std::printf(
        "  receiver   received   lost outside restarts   in restarts   way back after a restart (ms): "
        "median, longest\n");
    // Filled in rising frame order, which the binary search further down depends on.
    std::vector<std::vector<std::uint64_t>> lostBy(receivers_.size());
    for (std::size_t i = 0; i < receivers_.size(); ++i) {
      const Receiver& r = *receivers_[i];
      const std::vector<Outage> outages = outagesOf(r);
      // Each outage lasts, for this receiver, from just before the kill to the frame it got first
      // after the restart; the way back is from the restart to when that frame came.
      std::vector<std::pair<std::uint64_t, std::uint64_t>> windows;
      std::vector<double> wayBack;
      for (const Outage& o : outages) {
        // The value of to stands for no frame found. The search looks for the earliest arrival
        // after the restart and not for the lowest number.
        std::uint64_t back = to;
        for (std::uint64_t n = from; n < to; ++n)
          if (r.got[n] && r.at[n] >= o.restarted && (back == to || r.at[n] < r.at[back])) back = n;
        // The window opens 200 ms before the kill, 12 frames at 60 per second, to cover frames
        // still on their way. It closes at the due time of the first frame received again, or at
        // the end of the run if there was none.
        windows.push_back({o.killed - 200'000'000ull, back < to ? dueNs(back) : endedAt});
        if (back < to) wayBack.push_back(double(r.at[back] - o.restarted) / 1e6);
      }
      std::sort(wayBack.begin(), wayBack.end());
      std::uint64_t received = 0, inRestarts = 0;
      for (std::uint64_t n = from; n < to; ++n) {
        // Frames that were never published are no receiver's loss. Among the rest, arrival is
        // checked first, so a frame that came through during an outage still counts as received.
        if (!published_.has(n)) continue;
        const std::uint64_t due = dueNs(n);
        bool excluded = false;
        for (const auto& [a, b] : windows) excluded = excluded || (due >= a && due < b);
        if (r.got[n]) {
          ++received;
        } else if (excluded) {
          ++inRestarts;
        } else {
          lostBy[i].push_back(n);
        }
      }
      std::printf("  %-9s %9llu   %21zu   %11llu   %10.0f, %.0f\n", r.name.c_str(),
                  static_cast<unsigned long long>(received), lostBy[i].size(),
                  static_cast<unsigned long long>(inRestarts),
                  wayBack.empty() ? 0.0 : wayBack[wayBack.size() / 2],
                  wayBack.empty() ? 0.0 : wayBack.back());
    }
    // Where the lost frames were: a frame every client lost was lost before the clients' own
    // sending; each is placed against the restart nearest to it.
    for (std::size_t i = 0; i < receivers_.size(); ++i) {
      const std::vector<Outage> outages = outagesOf(*receivers_[i]);
      // At most 12 lost frames per receiver are listed, to keep the report readable; the table
      // above has the full count.
      for (std::size_t k = 0; k < lostBy[i].size() && k < 12; ++k) {
        const std::uint64_t n = lostBy[i][k];
        const std::uint64_t due = dueNs(n);
        const Outage* nearest = nullptr;
        // The difference is taken unsigned and then read as signed, so frames due before a restart
        // give a negative distance and the absolute value is right on both sides.
        for (const Outage& o : outages)
          if (!nearest || std::llabs(std::int64_t(due - o.restarted)) <
                              std::llabs(std::int64_t(due - nearest->restarted)))
            nearest = &o;
        int alsoLostBy = 0;
        for (std::size_t j = 0; j < receivers_.size(); ++j)
          alsoLostBy += j != i && std::binary_search(lostBy[j].begin(), lostBy[j].end(), n) ? 1 : 0;
        // The added second puts the time on the scale of since() and the CSV: frame 600 at 60 per
        // second is due 10 s after the epoch and printed as 11.000.
        std::printf("    %s lost frame %llu (due at %.3f s)", receivers_[i]->name.c_str(),
                    static_cast<unsigned long long>(n), double(due - epoch_) / 1e9 + 1);
        if (nearest)
          std::printf(", %+.3f s from the %s's restart", (double(due) - double(nearest->restarted)) / 1e9,
                      nearest->program);
        std::printf(", lost also by %d other receiver(s)\n", alsoLostBy);
      }
    }
    if (samples_.empty()) return;
    long rssMax = 0, anonMax = 0;
    int fdsMax = 0;
    for (const Sample& s : samples_) {
      rssMax = std::max(rssMax, s.rss);
      anonMax = std::max(anonMax, s.anon);
      fdsMax = std::max(fdsMax, s.fds);
    }
    const Sample& lastSample = samples_.back();
    std::printf(
        "  framewell RSS: start %.1f MB, end %.1f MB (%.3fx), most %.1f MB; own memory %+ld kB "
        "(most %+ld kB); shared %+ld kB\n",
        double(first_.rss) / 1024, double(lastSample.rss) / 1024,
        double(lastSample.rss) / double(std::max(1L, first_.rss)), double(rssMax) / 1024,
        lastSample.anon - first_.anon, anonMax - first_.anon, lastSample.shmem - first_.shmem);
    std::printf("  framewell descriptors: start %d, end %d, most %d\n", first_.fds, lastSample.fds, fdsMax);
    std::printf("  samples every %.0f s in %s/soak.csv\n", o_.sampleEvery, o_.out.c_str());
  }

  Options o_;
  std::string root_;
  std::size_t count_ = 0;
  FrameMarks published_;
  std::vector<std::unique_ptr<Receiver>> receivers_;
  std::uint64_t epoch_ = 0;
  pid_t app_ = -1, publisher_ = -1, camera_ = -1;
  std::thread cameraReader_;
  std::vector<std::thread> clients_;
  std::atomic<bool> stopping_{false};
  std::vector<Outage> publisherOutages_, cameraOutages_, appOutages_;
  std::vector<Ending> unexpected_;
  std::vector<Sample> samples_;
  Sample first_{};
};

bool makeDir(const std::string& path) { return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

constexpr const char* kUsage =
    "usage: framewell-bench-soak [--minutes M] [--size WxH] [--rate R] [--clients N] [--restart-every S]\n"
    "                            [--sample-every S] [--bin DIR] [--app PATH] [--camera PATH] [--out DIR]\n";

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  // Checked before the options are read, because the loop below does not know --publish and would
  // answer with the usage text.
  if (argc == 7 && std::string(argv[1]) == "--publish") {
    int w = 0, h = 0;
    if (std::sscanf(argv[6], "%dx%d", &w, &h) != 2) return 2;
    return publish(std::strtoull(argv[2], nullptr, 10), argv[3], std::strtoull(argv[4], nullptr, 10),
                   std::atoi(argv[5]), w, h);
  }
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool value = i + 1 < argc;
    if (arg == "--minutes" && value) {
      o.minutes = std::clamp(std::atof(argv[++i]), 0.5, 24 * 60.0);
    } else if (arg == "--size" && value && std::sscanf(argv[i + 1], "%dx%d", &o.width, &o.height) == 2) {
      ++i;
    } else if (arg == "--rate" && value) {
      o.rate = std::clamp(std::atoi(argv[++i]), 1, 240);
    } else if (arg == "--clients" && value) {
      o.clients = std::clamp(std::atoi(argv[++i]), 0, 64);
    } else if (arg == "--restart-every" && value) {
      o.restartEvery = std::clamp(std::atof(argv[++i]), 10.0, 3600.0);
    } else if (arg == "--sample-every" && value) {
      o.sampleEvery = std::clamp(std::atof(argv[++i]), 1.0, 600.0);
    } else if (arg == "--bin" && value) {
      o.bin = argv[++i];
    } else if (arg == "--app" && value) {
      o.app = argv[++i];
    } else if (arg == "--camera" && value) {
      o.camera = argv[++i];
    } else if (arg == "--out" && value) {
      o.out = argv[++i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  char pattern[] = "/tmp/framewell-soak-XXXXXX";
  const char* rootPath = mkdtemp(pattern);
  if (!rootPath) return 1;
  const std::string root = rootPath;
  if (o.out.empty()) o.out = root;
  // By default the output folder is the root just created; makeDir accepts a folder that exists
  // already.
  if (!makeDir(o.out) || !makeDir(root + "/runtime") || !makeDir(root + "/config")) return 1;
  // Set before the Soak object starts its programs, which inherit the environment. The
  // application, publisher, camera and the clients in this process thereby meet in the same
  // private folder, away from a Framewell the user may be running.
  setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("FRAMEWELL_CONFIG_DIR", (root + "/config").c_str(), 1);
  if (!std::getenv("FRAMEWELL_INFO_FILE"))
    setenv("FRAMEWELL_INFO_FILE", FRAMEWELL_BUILD_DATADIR "/Info.ini", 1);
  std::printf("framewell-bench-soak: logs in %s\n", root.c_str());
  Soak soak(o, root);
  return soak.run();
}
