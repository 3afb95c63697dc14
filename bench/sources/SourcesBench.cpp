// framewell-bench-sources: publish-to-camera latency and Framewell's CPU at one size and rate,
// for a frame-sharing source (the reference) and a PipeWire stream of another program, in one
// run. This process is both the producer and the camera client: it paints each frame's number
// into the picture (a column of black and white blocks down the middle, which Mirror leaves as it
// is), notes when it handed the frame over, and reads the number back from the 4:2:2 frames the
// frame server sends. framewell runs as a child and chooses the one source there is. Needs a
// display for framewell, and PipeWire with WirePlumber for the second kind (bench/sources/run.sh
// sets both up).
//   framewell-bench-sources [--size WxH] [--rate R] [--seconds S]

#include "output/client/FrameProtocolClient.h"
#include "platform/foundation/Clock.h"
#include "platform/sharing/Publisher.h"
#include "sources/pipewire/PipeWireLoop.h"
#include "tests/support/VideoSourceNode.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kBits = 24;       // frame number bits
constexpr int kBlockRows = 16;  // picture rows per bit
constexpr int kBlockHalfWidth = 32;

struct Options {
  int width = 1920, height = 1080;
  double rate = 30, seconds = 10, warmup = 2;
};

// Paints `n` into a BGRx/BGRA picture: bit i is rows [16i, 16i+16) of the middle column, white
// for 1; two marker blocks (1 then 0) follow the number.
void paintNumber(std::uint8_t* picture, std::size_t stride, int width, std::uint32_t n) {
  for (int bit = 0; bit < kBits + 2; ++bit) {
    const bool on = bit < kBits ? ((n >> bit) & 1) != 0 : bit == kBits;
    for (int y = bit * kBlockRows; y < (bit + 1) * kBlockRows; ++y)
      std::memset(picture + y * stride + (width / 2 - kBlockHalfWidth) * 4, on ? 0xFF : 0x00,
                  kBlockHalfWidth * 8);
  }
}

// The number in a UYVY frame, or -1 when the markers are not there.
long readNumber(const std::vector<std::uint8_t>& uyvy, int width) {
  auto luma = [&](int y) { return uyvy[std::size_t(y) * width * 2 + std::size_t(width / 2) / 2 * 4 + 1]; };
  auto bitAt = [&](int bit) { return luma(bit * kBlockRows + kBlockRows / 2) > 128; };
  if (!bitAt(kBits) || bitAt(kBits + 1)) return -1;
  long n = 0;
  for (int bit = 0; bit < kBits; ++bit)
    if (bitAt(bit)) n |= 1L << bit;
  return n;
}

double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / double(sysconf(_SC_CLK_TCK));
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

// What a producer publishes and when.
struct Ledger {
  std::mutex mutex;
  std::map<std::uint32_t, std::uint64_t> publishedAt;
  std::atomic<std::uint32_t> published{0};
  void note(std::uint32_t n) {
    std::lock_guard lock(mutex);
    publishedAt[n] = fw::monotonicNanoseconds();
  }
};

// A PipeWire Video/Source node driving its own graph cycles at the rate, as a screen recorder or
// camera program would.
class PipeWireProducer {
 public:
  PipeWireProducer(const Options& o, Ledger& ledger)
      : o_(o),
        ledger_(ledger),
        loop_("bench-producer"),
        picture_(std::size_t(o.width) * o.height * 4, 0x80) {}
  ~PipeWireProducer() {
    loop_.stopThread();
    if (stream_ != nullptr) pw_stream_destroy(stream_);
  }
  bool start() {
    if (!loop_.connect()) return false;
    loop_.lock();
    stream_ = pw_stream_new(loop_.core(), "bench-producer",
                            pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_DESCRIPTION,
                                              "Bench", PW_KEY_APP_NAME, "framewell-bench-sources", nullptr));
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      // Frames are queued before each cycle is triggered (tick), so the cycle carries them.
      e.process = [](void*) {};
      e.param_changed = [](void* self, uint32_t id, const spa_pod* param) {
        if (id == SPA_PARAM_Format && param != nullptr) static_cast<PipeWireProducer*>(self)->buffers();
      };
      return e;
    }();
    pw_stream_add_listener(stream_, &listener_, &events, this);
    const int connected = fw::test::connectVideoSource(stream_, o_.width, o_.height, int(o_.rate));
    loop_.unlock();
    return connected == 0;
  }
  void tick() {
    loop_.lock();
    fill();
    pw_stream_trigger_process(stream_);
    loop_.unlock();
  }

 private:
  void buffers() { fw::test::requestPictureBuffers(stream_, o_.width, o_.height); }
  void fill() {
    fw::test::queuePicture(stream_, o_.width, o_.height, [this](std::uint8_t* data) {
      const std::uint32_t n = ledger_.published++;
      paintNumber(picture_.data(), std::size_t(o_.width) * 4, o_.width, n);
      std::memcpy(data, picture_.data(), picture_.size());
      ledger_.note(n);
    });
  }

  const Options& o_;
  Ledger& ledger_;
  fw::PipeWireLoop loop_;
  std::vector<std::uint8_t> picture_;
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
};

struct Result {
  std::uint64_t published = 0, received = 0;
  std::vector<double> latencyMs;
  double cpuPercent = 0;
};

// Runs framewell and the producer `produce` (called at each frame's due time with its number)
// for warm-up plus the measured seconds; a camera client counts what arrives.
template <typename Produce>
Result run(const Options& o, Ledger& ledger, Produce produce) {
  Result result;
  std::fflush(stdout);
  const pid_t app = fork();
  if (app == 0) {
    const std::string path = std::string(FRAMEWELL_BIN_DIR) + "/framewell";
    std::freopen("/dev/null", "w", stdout);
    execl(path.c_str(), path.c_str(), nullptr);
    _exit(127);
  }
  std::atomic<bool> producing{true}, measuring{false};
  std::map<std::uint32_t, std::uint64_t> arrivals;
  std::thread camera([&] {
    std::unique_ptr<fw::FrameProtocolClient> client;
    while (producing && !client) {
      if (auto opened = fw::FrameProtocolClient::open("org.framewell.virtualcam"))
        client = std::move(*opened);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    while (producing && client) {
      const auto event = client->next(std::chrono::milliseconds(100));
      if (event.kind == fw::FrameProtocolClient::EventKind::Closed) break;
      if (event.kind != fw::FrameProtocolClient::EventKind::Frame) continue;
      const std::uint64_t at = fw::monotonicNanoseconds();
      if (int(event.frame->width) != o.width || int(event.frame->height) != o.height) continue;
      const long n = readNumber(event.frame->pixels, o.width);
      if (n >= 0 && measuring) arrivals.emplace(std::uint32_t(n), at);
    }
  });
  const std::uint32_t total = std::uint32_t((o.warmup + o.seconds) * o.rate);
  const std::uint32_t firstCounted = std::uint32_t(o.warmup * o.rate);
  const std::uint64_t start = fw::monotonicNanoseconds();
  double cpu0 = 0;
  std::uint64_t t0 = 0;
  for (std::uint32_t i = 0; i < total; ++i) {
    const std::uint64_t due = start + std::uint64_t(double(i) * 1e9 / o.rate);
    produce(due);
    if (i == firstCounted) {
      measuring = true;
      cpu0 = cpuSeconds(app);
      t0 = fw::monotonicNanoseconds();
    }
  }
  const double wall = double(fw::monotonicNanoseconds() - t0) / 1e9;
  result.cpuPercent = 100 * (cpuSeconds(app) - cpu0) / wall;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  producing = false;
  camera.join();
  kill(app, SIGTERM);
  waitpid(app, nullptr, 0);
  std::lock_guard lock(ledger.mutex);
  for (const auto& [n, at] : ledger.publishedAt) {
    if (n < firstCounted) continue;
    ++result.published;
    if (auto it = arrivals.find(n); it != arrivals.end()) {
      ++result.received;
      result.latencyMs.push_back(double(it->second - at) / 1e6);
    }
  }
  return result;
}

void print(const char* name, const Result& r) {
  std::printf(
      "  %-26s %5.1f %% of a core   %4llu of %4llu frames   latency p50 %6.2f  p90 %6.2f  p99 %6.2f ms\n",
      name, r.cpuPercent, static_cast<unsigned long long>(r.received),
      static_cast<unsigned long long>(r.published), percentile(r.latencyMs, 0.5),
      percentile(r.latencyMs, 0.9), percentile(r.latencyMs, 0.99));
}

void waitUntil(std::uint64_t due, const std::function<void(int)>& service = {}) {
  for (std::uint64_t now = fw::monotonicNanoseconds(); now < due; now = fw::monotonicNanoseconds()) {
    const int ms = int((due - now) / 1000000);
    if (service)
      service(ms);
    else
      std::this_thread::sleep_for(std::chrono::nanoseconds(due - now));
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--size") std::sscanf(v.c_str(), "%dx%d", &o.width, &o.height);
    if (a == "--rate") o.rate = std::stod(v);
    if (a == "--seconds") o.seconds = std::stod(v);
  }
  pw_init(&argc, &argv);
  std::printf("Publish to camera at %dx%d, %.0f frames/s, %.0f s each (after %.0f s warm-up):\n", o.width,
              o.height, o.rate, o.seconds, o.warmup);
  {
    Ledger ledger;
    fw::sharing::PublisherOptions options;
    options.name = "Bench";
    options.appName = "framewell-bench-sources";
    auto created = fw::sharing::Publisher::create(options);
    if (!created) {
      std::fprintf(stderr, "framewell-bench-sources: cannot publish: %s\n", created.error().message.c_str());
      return 1;
    }
    std::unique_ptr<fw::sharing::Publisher> publisher = std::move(*created);
    std::vector<std::uint8_t> picture(std::size_t(o.width) * o.height * 4, 0x80);
    const Result r = run(o, ledger, [&](std::uint64_t due) {
      waitUntil(due, [&](int ms) { publisher->service(std::max(ms, 0)); });
      const std::uint32_t n = ledger.published++;
      paintNumber(picture.data(), std::size_t(o.width) * 4, o.width, n);
      ledger.note(n);
      publisher->publishFrame(picture.data(), std::size_t(o.width) * 4, std::uint32_t(o.width),
                              std::uint32_t(o.height), fw::monotonicNanoseconds());
      publisher->service(0);
    });
    print("frame sharing (reference)", r);
  }
  {
    Ledger ledger;
    PipeWireProducer producer(o, ledger);
    if (!producer.start()) {
      std::printf("  PipeWire stream: no PipeWire daemon here, not measured\n");
    } else {
      const Result r = run(o, ledger, [&](std::uint64_t due) {
        waitUntil(due);
        producer.tick();
      });
      print("PipeWire stream (BGRx)", r);
    }
  }
  pw_deinit();
  return 0;
}
