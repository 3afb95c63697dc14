#pragma once

// framewell-bench-road: what one frame costs on its way to a camera client, and how many frames
// make it there in time. Shared pieces of its two parts (Stages.cpp, Road.cpp).

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

struct Size {
  int width, height;
};

struct Options {
  std::vector<Size> sizes = {{1280, 720}, {1920, 1080}};
  // Stages: frames measured per size after a warm-up of 5.
  int rounds = 100;
  // Road: frames per second published, seconds measured per run after `warmup` seconds, runs per size.
  double rate = 60;
  double seconds = 5;
  // Past the splash, which the application draws for its first 2 s.
  double warmup = 3;
  int runs = 1;
  // Camera clients in this process, or the camera plug-in (framewell-camera, raw output) alone.
  int clients = 1;
  bool camera = false;
  // FRAMEWELL_OUTPUT_ROAD for the application: "direct" or "gl".
  std::string road = "direct";
  // Where framewell and framewell-camera are taken from (another build, to compare).
  std::string bin = FRAMEWELL_BIN_DIR;
  // Slow readers: camera clients that read each frame whole and then pause. --slow runs the
  // slow-reader table (these counts, each with these pauses, after a run without any).
  std::vector<int> slowCounts;
  std::vector<double> slowPauses = {0.05, 0.1, 0.2, 0.24};
};

void runStages(const Options& options);
void runRoads(const Options& options, const std::string& root);
void runSlowReaders(const Options& options, const std::string& root);

// Statistics over samples in milliseconds.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}
inline double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

template <class F>
double timeMs(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Bars of colour, so that conversions see varied pixels; top row first.
std::vector<std::uint8_t> barsPicture(int width, int height);

// The frame number in bands of rows: band 0 is white and band 1 black (so an upside-down picture
// is recognised), then 16 bands carry the number, most significant bit first. Rows survive
// mirroring and conversion intact.
void paintNumber(std::vector<std::uint8_t>& bgra, int width, int height, std::uint32_t number);
// The number in a UYVY picture (rows back to back); -1 when the bands do not read as one.
long readNumber(const std::uint8_t* uyvy, int width, int height);

// What the kernel counts for a process: CPU time (user + system) in seconds, of the whole process
// and of its threads named `prefix...`, and resident memory in kB.
double processCpuSeconds(pid_t pid);
double threadsCpuSeconds(pid_t pid, const std::string& prefix);
double mainThreadCpuSeconds(pid_t pid);
struct Resident {
  long total = 0;  // VmRSS
  long anon = 0;   // RssAnon: the process's own memory
  long shmem = 0;  // RssShmem: shared memory it has touched, such as the publishers' frame slots
};
Resident residentKb(pid_t pid);
// The 1-minute load average.
double loadAverage();

}  // namespace bench
