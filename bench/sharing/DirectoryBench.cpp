// What the server directory costs the main thread with many published sources: idle, and while
// another program creates and deletes a file in the sources folder in a loop. The figures are
// set beside one full scan of the folder measured in the same run, so that they read as "full
// scans' worth of main-thread time per second". Usage: framewell-bench-directory [ENTRIES]

#include "platform/sharing/Protocol.h"
#include "platform/sharing/SourceEntry.h"
#include "platform/sharing/SyphonServerDirectory.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

double nowMs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Phase {
  double mainCpuMsPerSecond = 0;     // main thread's CPU time per second of the phase
  double processCpuMsPerSecond = 0;  // the whole process's
  double worstGapMs = 0;             // longest wait of a 5 ms timer on the main thread
};

// Runs the event loop for `seconds`, with a 5 ms timer standing in for per-frame work.
Phase runLoop(double seconds) {
  Phase phase;
  double last = nowMs(CLOCK_MONOTONIC);
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const double now = nowMs(CLOCK_MONOTONIC);
    phase.worstGapMs = std::max(phase.worstGapMs, now - last);
    last = now;
  });
  tick.start(5);
  const double cpu0 = nowMs(CLOCK_THREAD_CPUTIME_ID);
  const double process0 = nowMs(CLOCK_PROCESS_CPUTIME_ID);
  QEventLoop loop;
  QTimer::singleShot(int(seconds * 1e3), &loop, &QEventLoop::quit);
  loop.exec();
  phase.mainCpuMsPerSecond = (nowMs(CLOCK_THREAD_CPUTIME_ID) - cpu0) / seconds;
  phase.processCpuMsPerSecond = (nowMs(CLOCK_PROCESS_CPUTIME_ID) - process0) / seconds;
  return phase;
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 3000;
  // Every entry's lock is held by this process: one descriptor each.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  char runtime[] = "/tmp/framewell-bench-XXXXXX";
  if (mkdtemp(runtime) == nullptr) return 1;
  setenv("XDG_RUNTIME_DIR", runtime, 1);
  const fw::Expected<std::string> folder = fw::sharing::prepareSourcesFolder(true);
  if (!folder) {
    std::fprintf(stderr, "bench: %s\n", folder.error().message.c_str());
    return 1;
  }
  std::vector<int> locks;
  for (int i = 0; i < entries; ++i) {
    const std::string id = "bench-" + std::to_string(i);
    const std::string path = *folder + "/" + id + ".json";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const std::string json = "{\"version\":1,\"id\":\"" + id + "\",\"name\":\"Source " + std::to_string(i) +
                             "\",\"appName\":\"framewell-bench-directory\"}";
    if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(fd, json.data(), json.size()) != ssize_t(json.size())) {
      std::fprintf(stderr, "bench: cannot make entry %d (raise the descriptor limit?)\n", i);
      return 1;
    }
    locks.push_back(fd);
  }

  std::vector<double> scans;
  for (int i = 0; i < 7; ++i) {
    const double t0 = nowMs(CLOCK_MONOTONIC);
    const auto scan = fw::sharing::scanSourcesFolder(QString::fromStdString(*folder));
    scans.push_back(nowMs(CLOCK_MONOTONIC) - t0);
    if (int(scan.size()) != entries) return 1;
  }
  const double scanMs = median(scans);

  QCoreApplication app(argc, argv);
  fw::SyphonServerDirectory& directory = fw::SyphonServerDirectory::sharedDirectory();
  const double listedBy = nowMs(CLOCK_MONOTONIC) + 20000;
  while (directory.servers().size() != entries && nowMs(CLOCK_MONOTONIC) < listedBy) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  if (directory.servers().size() != entries) {
    std::fprintf(stderr, "bench: the directory lists %lld of %d\n",
                 static_cast<long long>(directory.servers().size()), entries);
    return 1;
  }

  const Phase idle = runLoop(3.0);
  std::atomic<bool> stop{false};
  std::atomic<long> churned{0};
  std::atomic<double> churnCpuMs{0};
  std::thread churn([&] {
    const double cpu0 = nowMs(CLOCK_THREAD_CPUTIME_ID);
    const std::string path = *folder + "/churn.tmp";
    while (!stop) {
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) close(fd);
      unlink(path.c_str());
      ++churned;
      usleep(1000);
    }
    churnCpuMs = nowMs(CLOCK_THREAD_CPUTIME_ID) - cpu0;
  });
  const Phase busy = runLoop(3.0);
  stop = true;
  churn.join();

  const double churnMsPerSecond = churnCpuMs / 3.0;
  std::printf("framewell-bench-directory: %d entries, %u cores, 3 s per phase\n", entries,
              std::thread::hardware_concurrency());
  std::printf("  one full scan of the folder (reference): %8.2f ms (median of 7)\n", scanMs);
  const auto line = [&](const char* what, const Phase& p, double others) {
    std::printf(
        "  %-26s main thread %8.2f ms/s = %5.2f scans/s, other threads %7.2f ms/s, worst 5 ms tick %6.1f "
        "ms\n",
        what, p.mainCpuMsPerSecond, p.mainCpuMsPerSecond / scanMs, others, p.worstGapMs);
  };
  line("idle:", idle, idle.processCpuMsPerSecond - idle.mainCpuMsPerSecond);
  char what[64];
  std::snprintf(what, sizeof what, "churn (%ld files/s):", churned.load() / 3);
  line(what, busy, busy.processCpuMsPerSecond - busy.mainCpuMsPerSecond - churnMsPerSecond);
  for (const int fd : locks) close(fd);
  std::error_code removed;
  std::filesystem::remove_all(runtime, removed);
  return removed ? 1 : 0;
}
