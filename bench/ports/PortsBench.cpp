// framewell-bench-ports: what a frame broadcast costs, and what stuck clients cost the others.
// Every client is a process of its own reading with FrameProtocolClient.
//
//  1. Throughput: 1280x720 and 1920x1080 UYVY frames, sent as fast as they go, to 1, 4 and 16
//     clients: frames per second and the cost of one broadcast, beside a memcpy of the same
//     bytes (frame size x clients) in the same run.
//  2. Paced: 16 clients at 1920x1080, 30 frames a second for --seconds: frames each client got
//     without a gap, and the broadcast's median, 99th percentile and longest time.
//  3. Stuck: 1, 10 and 50 clients that register and never read, beside one healthy client, at
//     1280x720, 30 frames a second: the healthy client's longest gap between two frames and
//     longest delay from a frame's hand-over to its arrival (one deadline is 250 ms), and the
//     longest broadcast.
//
// Frame n carries n in its first 8 pixel bytes and the hand-over time (CLOCK_MONOTONIC, the
// same clock in every process) as its timestamp.
//
// Runs in a private XDG_RUNTIME_DIR; prints tables on standard error.

#include "output/client/FrameProtocolClient.h"
#include "output/server/VirtCamServer.h"
#include "platform/ports/PortWire.h"
#include "platform/ports/ServiceRegistry.h"

#include <QCoreApplication>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// What a reader saw, written to its pipe when its server says goodbye.
struct ReaderReport {
  std::uint64_t frames = 0;
  std::uint64_t gaps = 0;     // frames whose number did not follow the one before
  double longestDelayMs = 0;  // from hand-over to arrival
  double longestGapMs = 0;    // between two arrivals
};

std::uint64_t nowNs() {
  return std::uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

struct Reader {
  pid_t pid = -1;
  int report = -1;  // read end of its pipe
};

// Readers are forked before anything else exists, so that none inherits another run's sockets;
// each waits for its run's server to appear, reads until the disconnect and reports.
Reader spawnReader(const std::string& service) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid != 0) {
    ::close(fds[1]);
    return {pid, fds[0]};
  }
  ::close(fds[0]);
  std::unique_ptr<fw::FrameProtocolClient> client;
  const auto giveUp = Clock::now() + 900s;
  while (!client && Clock::now() < giveUp) {
    if (auto opened = fw::FrameProtocolClient::open(service)) {
      client = std::move(*opened);
    } else {
      std::this_thread::sleep_for(20ms);
    }
  }
  if (!client) ::_exit(1);
  ReaderReport r;
  std::uint64_t last = 0;
  std::uint64_t lastArrival = 0;
  while (true) {
    const auto e = client->next(60s);
    if (e.kind != fw::FrameProtocolClient::EventKind::Frame) break;
    const std::uint64_t arrived = nowNs();
    if (r.frames != 0) r.longestGapMs = std::max(r.longestGapMs, double(arrived - lastArrival) / 1e6);
    lastArrival = arrived;
    std::uint64_t n = 0;
    if (e.frame->pixels.size() >= sizeof n) std::memcpy(&n, e.frame->pixels.data(), sizeof n);
    if (r.frames != 0 && n != last + 1) ++r.gaps;
    if (arrived > e.frame->timestamp) {
      r.longestDelayMs = std::max(r.longestDelayMs, double(arrived - e.frame->timestamp) / 1e6);
    }
    ++r.frames;
    last = n;
  }
  if (::write(fds[1], &r, sizeof r) != sizeof r) ::_exit(2);
  ::_exit(0);
}

ReaderReport collect(const Reader& reader) {
  ReaderReport r;
  if (::read(reader.report, &r, sizeof r) != sizeof r) r.frames = 0;
  ::close(reader.report);
  ::waitpid(reader.pid, nullptr, 0);
  return r;
}

pid_t spawnStuck(const std::string& service) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  fw::UniqueFd fd;
  while (!fd) {
    if (auto connected = fw::ports::connectToService(service)) {
      fd = std::move(*connected);
    } else {
      std::this_thread::sleep_for(20ms);
    }
  }
  (void)fw::wire::sendMessage(fd.get(), {1, fw::wire::kFlagReplyPort, 0}, {}, Clock::now() + 5s);
  while (true) ::pause();  // registered, never reads
}

bool waitForClients(fw::VirtCamServer& server, std::size_t n) {
  const auto giveUp = Clock::now() + 120s;
  while (server.mClientPorts().count() < n) {
    if (Clock::now() > giveUp) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

// Sends `frames` frames at `fps` (0: as fast as they go), keeping the event loop turning in
// between; the time of each broadcast.
std::vector<double> sendFrames(fw::VirtCamServer& server, int width, int height, int frames, int fps) {
  std::vector<unsigned char> frame(std::size_t(width) * height * 2);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>(i * 31);
  const fw::FrameSize size{double(width), double(height)};
  std::vector<double> times;
  const auto start = Clock::now();
  for (int i = 1; i <= frames; ++i) {
    if (fps > 0) {
      const auto due = start + std::chrono::microseconds(1'000'000LL * i / fps);
      while (Clock::now() < due) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), 1ms));
      }
    }
    const std::uint64_t n = std::uint64_t(i);
    std::memcpy(frame.data(), &n, sizeof n);
    const auto t = Clock::now();
    server.sendFrameWithSize(frame.data(), size, nowNs(), 30000, 1000);
    times.push_back(ms(Clock::now() - t));
  }
  return times;
}

// A memcpy of the frame into one buffer per client, as often as the frames were sent.
double memcpyPerFrameMs(std::size_t bytes, std::size_t clients, int frames) {
  std::vector<unsigned char> frame(bytes, 0x5a);
  std::vector<std::vector<unsigned char>> sinks(clients, std::vector<unsigned char>(bytes));
  volatile unsigned sink = 0;  // keeps the copies from being optimised away
  const auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    for (auto& s : sinks) {
      std::memcpy(s.data(), frame.data(), bytes);
      sink = sink + s[std::size_t(i) % bytes];
    }
  }
  return ms(Clock::now() - start) / frames;
}

struct Run {
  int width, height;
  std::size_t clients;
  std::string service;
  std::vector<Reader> readers;
};

struct StuckRun {
  std::size_t stuck;
  std::string service;
  Reader healthy;
  std::vector<pid_t> stuckPids;
};

}  // namespace

int main(int argc, char** argv) {
  int frames = 200;
  int seconds = 10;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(10, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
  }
  char dirTemplate[] = "/tmp/framewell-bench-XXXXXX";
  if (!::mkdtemp(dirTemplate)) return 1;
  ::setenv("XDG_RUNTIME_DIR", dirTemplate, 1);

  std::vector<Run> runs;
  for (auto [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
    for (std::size_t n : {1, 4, 16}) {
      Run r{w, h, n, "org.bench.run" + std::to_string(runs.size()), {}};
      for (std::size_t i = 0; i < n; ++i) r.readers.push_back(spawnReader(r.service));
      runs.push_back(std::move(r));
    }
  }
  Run paced{1920, 1080, 16, "org.bench.paced", {}};
  for (std::size_t i = 0; i < paced.clients; ++i) paced.readers.push_back(spawnReader(paced.service));
  std::vector<StuckRun> stuckRuns;
  for (std::size_t n : {1, 10, 50}) {
    StuckRun s{
        n, "org.bench.stuck" + std::to_string(n), spawnReader("org.bench.stuck" + std::to_string(n)), {}};
    for (std::size_t i = 0; i < n; ++i) s.stuckPids.push_back(spawnStuck(s.service));
    stuckRuns.push_back(std::move(s));
  }

  QCoreApplication app(argc, argv);
  // The server's log lines are not part of the measurement; the tables go to standard error.
  if (!std::freopen("/dev/null", "w", stdout)) return 1;

  std::fprintf(stderr, "1. broadcast as fast as it goes, %d frames per run\n", frames);
  std::fprintf(stderr, "%-10s %7s %10s %12s %16s %8s %s\n", "size", "clients", "frames/s", "ms/frame",
               "memcpy ms/frame", "ratio", "every frame");
  for (Run& r : runs) {
    fw::VirtCamServer server(QString::fromStdString(r.service));
    server.startVirtCamServer();
    if (!waitForClients(server, r.clients)) return 1;
    const auto start = Clock::now();
    sendFrames(server, r.width, r.height, frames, 0);
    const double perFrame = ms(Clock::now() - start) / frames;
    const double copy = memcpyPerFrameMs(std::size_t(r.width) * r.height * 2, r.clients, frames);
    server.stopVirtCamServer();
    std::uint64_t complete = 0;
    for (const Reader& reader : r.readers) {
      const ReaderReport report = collect(reader);
      complete += report.frames == std::uint64_t(frames) && report.gaps == 0;
    }
    std::fprintf(stderr, "%4dx%-5d %7zu %10.0f %12.3f %16.3f %7.1fx %llu of %zu clients\n", r.width, r.height,
                 r.clients, 1000 / perFrame, perFrame, copy, perFrame / copy, (unsigned long long)complete,
                 r.clients);
  }

  {
    const int count = seconds * 30;
    fw::VirtCamServer server(QString::fromStdString(paced.service));
    server.startVirtCamServer();
    if (!waitForClients(server, paced.clients)) return 1;
    const std::vector<double> times = sendFrames(server, paced.width, paced.height, count, 30);
    const double copy = memcpyPerFrameMs(std::size_t(paced.width) * paced.height * 2, paced.clients, 30);
    server.stopVirtCamServer();
    std::uint64_t fewest = ~0ull, gaps = 0;
    double longest = 0;
    for (const Reader& reader : paced.readers) {
      const ReaderReport report = collect(reader);
      fewest = std::min(fewest, report.frames);
      gaps += report.gaps;
      longest = std::max(longest, report.longestDelayMs);
    }
    std::fprintf(
        stderr,
        "\n2. 16 clients, 1920x1080 at 30 frames a second, %d frames\n"
        "  broadcast median %.2f ms, p99 %.2f ms, longest %.2f ms (memcpy of the same bytes %.2f ms)\n"
        "  every client got at least %llu of %d frames, %llu gaps in all\n",
        count, percentile(times, 0.5), percentile(times, 0.99), percentile(times, 1.0), copy,
        (unsigned long long)fewest, count, (unsigned long long)gaps);
  }

  std::fprintf(stderr,
               "\n3. stuck clients beside one healthy client, 1280x720 at 30 frames a second, 90 frames\n");
  std::fprintf(stderr, "%7s %14s %16s %20s %14s\n", "stuck", "healthy's gap", "healthy's delay",
               "longest broadcast", "clients left");
  for (StuckRun& s : stuckRuns) {
    fw::VirtCamServer server(QString::fromStdString(s.service));
    server.startVirtCamServer();
    if (!waitForClients(server, s.stuck + 1)) return 1;
    const std::vector<double> times = sendFrames(server, 1280, 720, 90, 30);
    const std::size_t left = server.mClientPorts().count();
    server.stopVirtCamServer();
    const ReaderReport healthy = collect(s.healthy);
    std::fprintf(stderr, "%7zu %11.0f ms %13.0f ms %17.0f ms %14zu\n", s.stuck, healthy.longestGapMs,
                 healthy.longestDelayMs, percentile(times, 1.0), left);
    for (pid_t p : s.stuckPids) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dirTemplate, ignored);
  return 0;
}
