// The camera's own added latency: a real frame server in this process sends 1280x720 frames
// at 30 frames/s, each numbered in the luma of its first row; framewell-camera (a real process,
// --output raw, the same size) writes pictures to a pipe that this process reads. Beside it, a
// bare frame-protocol client in this process receives the same frames: the reference. The
// camera's added latency is its picture's arrival minus the reference's, per frame.
//
//   build/bin/framewell-bench-plugin-latency [CAMERA_PROGRAM ...] [--seconds N] [--source-rate N]
//       [--output raw|pipewire] [--pipewire-format yuy2|bgrx]
//
// With --output pipewire the benchmark starts a PipeWire daemon of its own and reads the
// camera's node through a stream in this process, linked with pw-link.
//
// It also reports the camera's pacing at --rate 30: pictures a second, repeats and intervals.
//
// Several programs (for example this build's and another's) are measured one after another in
// the same run. On two cores: taskset -c 0,1 build/bin/framewell-bench-plugin-latency

#include "output/client/FrameProtocolClient.h"
#include "output/server/VirtCamServer.h"

#include "tests/plugin/PipeWireReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1280, kHeight = 720, kBits = 20;

// Frame n's number in the luma of its first kBits pixels: 16 for a 0 bit, 216 for a 1.
void number(std::vector<unsigned char>& uyvy, unsigned n) {
  for (int i = 0; i < kBits; ++i) uyvy[static_cast<std::size_t>(i) * 2 + 1] = ((n >> i) & 1) ? 216 : 16;
}
// The number in a picture whose luma sits at `first`, `first` + 2, ...; -1 when unreadable.
long numberIn(const unsigned char* picture, int first) {
  long n = 0;
  for (int i = 0; i < kBits; ++i) {
    const int y = picture[first + 2 * i];
    if (y > 90 && y < 140) return -1;
    if (y >= 140) n |= 1L << i;
  }
  return n;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

struct Arrivals {
  std::mutex mutex;
  std::map<long, Clock::time_point> camera, reference;
  // Every numbered picture the camera wrote, in order.
  std::vector<std::pair<Clock::time_point, long>> pictures;
};

// Reads whole pictures from `fd` until it closes, noting each number's first arrival.
void readPictures(int fd, Arrivals& arrivals) {
  const std::size_t size = std::size_t{kWidth} * kHeight * 2;
  std::vector<unsigned char> picture(size);
  std::size_t have = 0;
  while (true) {
    const ssize_t n = ::read(fd, picture.data() + have, size - have);
    if (n <= 0) return;
    have += static_cast<std::size_t>(n);
    if (have < size) continue;
    have = 0;
    const auto now = Clock::now();
    const long number = numberIn(picture.data(), 0);  // YUYV: Y' at even bytes
    std::lock_guard lock(arrivals.mutex);
    if (number >= 0) arrivals.camera.emplace(number, now);
    if (number > 0) arrivals.pictures.emplace_back(now, number);
  }
}

// The camera's PipeWire node read by a stream in this process (tests/plugin/PipeWireReader.h).
class PipeWireReader {
 public:
  PipeWireReader(Arrivals& arrivals, std::uint32_t format)
      : arrivals_(arrivals),
        format_(format),
        stream_("bench-reader", kWidth, kHeight, format,
                [this](const std::uint8_t* bytes, std::size_t size) { onPicture(bytes, size); }) {}

 private:
  void onPicture(const std::uint8_t* bytes, std::size_t size) {
    if (size < std::size_t{kBits} * 4) return;
    const auto now = Clock::now();
    // YUY2: Y' at even bytes; BGRx: the green of each pixel stands in for its luma.
    const long number = format_ == SPA_VIDEO_FORMAT_YUY2 ? numberIn(bytes, 0) : numberIn4(bytes);
    std::lock_guard lock(arrivals_.mutex);
    if (number >= 0) arrivals_.camera.emplace(number, now);
    if (number > 0) arrivals_.pictures.emplace_back(now, number);
  }
  static long numberIn4(const unsigned char* bgrx) {
    long n = 0;
    for (int i = 0; i < kBits; ++i) {
      const int g = bgrx[4 * i + 1];
      if (g > 90 && g < 140) return -1;
      if (g >= 140) n |= 1L << i;
    }
    return n;
  }

  Arrivals& arrivals_;
  std::uint32_t format_;
  fw::test::PipeWireReader stream_;  // last: its thread stops first
};

pid_t spawn(const std::vector<std::string>& args, int stdoutFd = -1) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(stdoutFd >= 0 ? stdoutFd : null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// One run against `program`; prints its figures. `output` is "raw" or "pipewire" (then
// `pwFormat` is what the reader asks for).
void measure(QCoreApplication& app, const char* program, int seconds, int sourceRate,
             const std::string& output, std::uint32_t pwFormat) {
  fw::VirtCamServer server(QStringLiteral("bench.latency"));
  server.startVirtCamServer();

  Arrivals arrivals;
  int out[2] = {-1, -1};
  pid_t pid = -1;
  std::thread reader;
  std::unique_ptr<PipeWireReader> pwReader;
  if (output == "raw") {
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid = spawn(
        {program, "--output", "raw", "--size", "1280x720", "--rate", "30", "--service", "bench.latency"},
        out[1]);
    ::close(out[1]);
    reader = std::thread([&] { readPictures(out[0], arrivals); });
  } else {
    pid = spawn({program, "--output", "pipewire", "--size", "1280x720", "--rate", "30", "--service",
                 "bench.latency"});
    pwReader = std::make_unique<PipeWireReader>(arrivals, pwFormat);
    bool linked = false;
    for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
      const pid_t link = spawn({"/usr/bin/pw-link", "framewell-camera:out_0", "bench-reader:in_0"});
      int status = 0;
      ::waitpid(link, &status, 0);
      linked = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      if (!linked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!linked) std::printf("pw-link could not link the reader to %s\n", program);
  }

  std::atomic<bool> done{false};
  std::thread reference([&] {
    std::unique_ptr<fw::FrameProtocolClient> client;
    while (!client && !done) {
      if (auto opened = fw::FrameProtocolClient::open("bench.latency")) client = std::move(*opened);
      if (!client) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    while (!done) {
      const auto event = client->next(std::chrono::milliseconds(100));
      if (event.kind != fw::FrameProtocolClient::EventKind::Frame) continue;
      const auto now = Clock::now();
      const long n = numberIn(event.frame->pixels.data(), 1);  // UYVY: Y' at odd bytes
      std::lock_guard lock(arrivals.mutex);
      if (n >= 0) arrivals.reference.emplace(n, now);
    }
  });

  // Both clients register, then frames go out every 1/30 s on this thread's loop.
  QElapsedTimer wait;
  wait.start();
  while (server.mClientPorts().count() < 2 && wait.elapsed() < 10000)
    app.processEvents(QEventLoop::AllEvents, 10);
  std::vector<unsigned char> frame(std::size_t{kWidth} * kHeight * 2, 128);
  const auto period = std::chrono::nanoseconds(1'000'000'000 / sourceRate);
  auto next = Clock::now();
  const int frames = seconds * sourceRate;
  for (int n = 1; n <= frames; ++n) {
    number(frame, static_cast<unsigned>(n));
    while (Clock::now() < next) {
      app.processEvents(QEventLoop::AllEvents, 1);
      std::this_thread::sleep_until(std::min(next, Clock::now() + std::chrono::milliseconds(1)));
    }
    server.sendFrameWithSize(frame.data(), {double(kWidth), double(kHeight)}, static_cast<std::uint64_t>(n),
                             30000, 1000);
    next += period;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  done = true;
  reference.join();
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  if (reader.joinable()) reader.join();
  if (out[0] >= 0) ::close(out[0]);
  pwReader.reset();
  server.stopVirtCamServer();

  std::vector<double> added;
  std::lock_guard lock(arrivals.mutex);
  for (const auto& [n, at] : arrivals.camera) {
    const auto ref = arrivals.reference.find(n);
    if (ref != arrivals.reference.end())
      added.push_back(std::chrono::duration<double, std::milli>(at - ref->second).count());
  }
  std::printf("%s, %s%s\n  frames sent %d, shown by the camera %zu, received by the reference %zu\n", program,
              output.c_str(),
              output == "raw"                     ? ""
              : pwFormat == SPA_VIDEO_FORMAT_YUY2 ? " (YUY2)"
                                                  : " (BGRx)",
              frames, arrivals.camera.size(), arrivals.reference.size());
  std::printf("  camera's added latency: p50 %.2f ms, p90 %.2f ms, p99 %.2f ms\n", percentile(added, 0.5),
              percentile(added, 0.9), percentile(added, 0.99));
  // Pacing, from the first picture of a frame to the first of the last frame (the repeats
  // after the source stopped are not counted).
  auto& pictures = arrivals.pictures;
  while (pictures.size() > 1 && pictures[pictures.size() - 2].second == pictures.back().second)
    pictures.pop_back();
  std::vector<double> intervals;
  long repeats = 0;
  for (std::size_t i = 1; i < pictures.size(); ++i) {
    intervals.push_back(
        std::chrono::duration<double, std::milli>(pictures[i].first - pictures[i - 1].first).count());
    if (pictures[i].second == pictures[i - 1].second) ++repeats;
  }
  const double span =
      pictures.size() < 2
          ? 0
          : std::chrono::duration<double>(pictures.back().first - pictures.front().first).count();
  std::printf(
      "  %d in, --rate 30: %zu pictures in %.1f s (%.2f a second), %ld repeats; intervals p1 %.1f, "
      "p50 %.1f, p99 %.1f, max %.1f ms\n",
      sourceRate, pictures.size(), span, span > 0 ? double(pictures.size() - 1) / span : 0, repeats,
      percentile(intervals, 0.01), percentile(intervals, 0.5), percentile(intervals, 0.99),
      percentile(intervals, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  // A private runtime folder, so that the benchmark never meets a real Framewell.
  QTemporaryDir runtime;
  QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  std::signal(SIGPIPE, SIG_IGN);
  QCoreApplication app(argc, argv);

  int seconds = 20, sourceRate = 30;
  std::string output = "raw";
  std::uint32_t pwFormat = SPA_VIDEO_FORMAT_YUY2;
  std::vector<std::string> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc)
      seconds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--output" && i + 1 < argc)
      output = argv[++i];
    else if (arg == "--pipewire-format" && i + 1 < argc)
      pwFormat = std::string(argv[++i]) == "bgrx" ? SPA_VIDEO_FORMAT_BGRx : SPA_VIDEO_FORMAT_YUY2;
    else if (arg == "--source-rate" && i + 1 < argc)
      sourceRate = std::clamp(std::atoi(argv[++i]), 1, 240);
    else
      programs.push_back(arg);
  }
  if (programs.empty())
    programs.push_back((QCoreApplication::applicationDirPath() + "/framewell-camera").toStdString());
  // PipeWire: a daemon of this benchmark's own, in its private runtime folder.
  pid_t daemon = -1;
  if (output == "pipewire") {
    pw_init(nullptr, nullptr);
    daemon = spawn({"/usr/bin/pipewire"});
    for (int i = 0; i < 100 && !QFile::exists(runtime.path() + "/pipewire-0"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (const std::string& program : programs)
    measure(app, program.c_str(), seconds, sourceRate, output, pwFormat);
  if (daemon > 0) {
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
    pw_deinit();
  }
  return 0;
}
