// framewell-bench-ports: what a frame broadcast costs the main thread.
//
//  1. 1280x720 and 1920x1080 UYVY frames to 1, 4 and 16 clients (separate processes reading with
//     FrameProtocolClient): frames per second and the cost of one broadcast, beside a memcpy of
//     the same bytes (frame size x clients) measured in the same run.
//  2. One stuck client (registered, never reads) among four healthy ones: the longest single
//     broadcast and how many broadcasts took longer than 50 ms. The stuck client may cost one
//     send deadline (0.25 s), once.
//
// Runs in a private XDG_RUNTIME_DIR; prints a table. --frames N sets the frames per run.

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

// Reader processes are forked before anything else exists, so that none inherits another
// run's sockets; each waits for its run's server to appear.
pid_t spawnReader(const std::string& service) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  std::unique_ptr<fw::FrameProtocolClient> client;
  const auto giveUp = Clock::now() + 600s;
  while (!client && Clock::now() < giveUp) {
    if (auto opened = fw::FrameProtocolClient::open(service)) {
      client = std::move(*opened);
    } else {
      std::this_thread::sleep_for(20ms);
    }
  }
  if (!client) ::_exit(1);
  while (true) {
    const auto e = client->next(30s);
    if (e.kind != fw::FrameProtocolClient::EventKind::Frame &&
        e.kind != fw::FrameProtocolClient::EventKind::Disconnect) {
      ::_exit(0);
    }
  }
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
  fw::wire::sendMessage(fd.get(), {1, fw::wire::kFlagReplyPort, 0}, {}, Clock::now() + 5s);
  while (true) ::pause();  // registered, never reads
}

bool waitForClients(fw::VirtCamServer& server, std::size_t n) {
  const auto giveUp = Clock::now() + 60s;
  while (server.mClientPorts().count() < n) {
    if (Clock::now() > giveUp) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

struct Run {
  int width, height;
  std::size_t clients;
  std::string service;
  std::vector<pid_t> readers;
};

}  // namespace

int main(int argc, char** argv) {
  int frames = 200;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(10, std::atoi(argv[i + 1]));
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
  const std::string stallService = "org.bench.stall";
  std::vector<pid_t> stallReaders;
  for (int i = 0; i < 4; ++i) stallReaders.push_back(spawnReader(stallService));
  const pid_t stuck = spawnStuck(stallService);

  QCoreApplication app(argc, argv);
  // The server's log lines are not part of the measurement; the table goes to standard error.
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  std::fprintf(stderr, "frame broadcast, %d frames per run (server main thread)\n", frames);
  std::fprintf(stderr, "%-10s %7s %10s %12s %14s %10s\n", "size", "clients", "frames/s", "ms/frame",
               "memcpy ms/frame", "ratio");

  for (Run& r : runs) {
    const std::size_t bytes = std::size_t(r.width) * r.height * 2;
    std::vector<unsigned char> frame(bytes);
    for (std::size_t i = 0; i < bytes; ++i) frame[i] = static_cast<unsigned char>(i * 31);
    auto server = std::make_unique<fw::VirtCamServer>(QString::fromStdString(r.service));
    server->startVirtCamServer();
    if (!waitForClients(*server, r.clients)) {
      std::fprintf(stderr, "clients did not register\n");
      return 1;
    }
    const fw::FrameSize size{double(r.width), double(r.height)};
    for (int i = 0; i < 5; ++i) server->sendFrameWithSize(frame.data(), size, i, 30000, 1000);
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i) server->sendFrameWithSize(frame.data(), size, i, 30000, 1000);
    const auto sent = Clock::now() - start;
    const std::size_t reached = server->mClientPorts().count();

    // The reference: the same bytes copied once per client, into a buffer per client.
    std::vector<std::vector<unsigned char>> sinks(r.clients, std::vector<unsigned char>(bytes));
    volatile unsigned sink = 0;  // keeps the copies from being optimised away
    const auto copyStart = Clock::now();
    for (int i = 0; i < frames; ++i) {
      for (auto& s : sinks) {
        std::memcpy(s.data(), frame.data(), bytes);
        sink = sink + s[std::size_t(i) % bytes];
      }
    }
    const auto copied = Clock::now() - copyStart;

    server->stopVirtCamServer();
    server.reset();
    for (pid_t p : r.readers) ::waitpid(p, nullptr, 0);
    const double perFrame = ms(sent) / frames;
    const double copyPerFrame = ms(copied) / frames;
    std::fprintf(stderr, "%4dx%-5d %7zu %10.0f %12.3f %14.3f %9.1fx%s\n", r.width, r.height, r.clients,
                 frames / (ms(sent) / 1000), perFrame, copyPerFrame, perFrame / copyPerFrame,
                 reached == r.clients ? "" : "  (clients dropped!)");
  }

  {
    const std::size_t bytes = 1280 * 720 * 2;
    std::vector<unsigned char> frame(bytes, 0x80);
    fw::VirtCamServer server(QString::fromStdString(stallService));
    server.startVirtCamServer();
    if (!waitForClients(server, 5)) return 1;
    std::vector<double> times;
    for (int i = 0; i < 60; ++i) {
      const auto t = Clock::now();
      server.sendFrameWithSize(frame.data(), {1280, 720}, i, 30000, 1000);
      times.push_back(ms(Clock::now() - t));
    }
    const double longest = *std::max_element(times.begin(), times.end());
    const auto slow = std::count_if(times.begin(), times.end(), [](double t) { return t > 50; });
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    std::fprintf(stderr,
                 "\none stuck client among 4 healthy, 1280x720, 60 frames:\n"
                 "  longest broadcast %.1f ms (deadline 250 ms), broadcasts over 50 ms: %ld, median %.3f ms,"
                 " clients left %zu\n",
                 longest, long(slow), sorted[sorted.size() / 2], server.mClientPorts().count());
    server.stopVirtCamServer();
  }
  for (pid_t p : stallReaders) ::waitpid(p, nullptr, 0);
  ::kill(stuck, SIGKILL);
  ::waitpid(stuck, nullptr, 0);
  std::error_code ignored;
  std::filesystem::remove_all(dirTemplate, ignored);
  return 0;
}
