// The picture, frame-number and /proc helpers of the road benchmark.
#include "bench/road/RoadBench.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace bench {

// Eight vertical bars of equal width in BGRA byte order. The XOR flips bits 4, 12 and 20 on odd
// rows, so neighbouring rows differ: white 0xFFFFFF becomes 0xEFEFEF. With width 1280, x = 320
// gives index 2, the colour 0x00FFFF.
std::vector<std::uint8_t> barsPicture(int width, int height) {
  static const std::uint32_t colours[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                           0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
  std::vector<std::uint8_t> bgra(std::size_t(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = colours[x * 8 / width] ^ std::uint32_t((y & 1) * 0x101010);
      std::uint8_t* p = bgra.data() + (std::size_t(y) * width + x) * 4;
      p[0] = std::uint8_t(c);
      p[1] = std::uint8_t(c >> 8);
      p[2] = std::uint8_t(c >> 16);
      p[3] = 255;
    }
  }
  return bgra;
}

namespace {
// Two marker bands and 16 for the number's bits, so a number survives the trip only up to 65535;
// 65536 would read back as 0.
constexpr int kBands = 18;
}

// Band 0 is white and band 1 black as markers, then come the bits, highest first: number 5 turns
// bands 15 and 17 white. Each band starts where the last one ended, so no row is left out even if
// the height is not a multiple of 18.
void paintNumber(std::vector<std::uint8_t>& bgra, int width, int height, std::uint32_t number) {
  for (int band = 0; band < kBands; ++band) {
    const bool white = band == 0 ? true : band == 1 ? false : ((number >> (15 - (band - 2))) & 1) != 0;
    const int first = band * height / kBands, last = (band + 1) * height / kBands;
    std::memset(bgra.data() + std::size_t(first) * width * 4, white ? 255 : 0,
                std::size_t(last - first) * width * 4);
  }
}

// Samples one pixel per band, in the middle column and middle row, away from edges that scaling
// may blur. At height 720 band 2 covers rows 80 to 119 and is read at row 100. In UYVY the luma
// bytes are the odd ones, hence the + 1.
long readNumber(const std::uint8_t* uyvy, int width, int height) {
  auto lumaAt = [&](int band) {
    const int row = (band * height / kBands + (band + 1) * height / kBands) / 2;
    return uyvy[std::size_t(row) * width * 2 + std::size_t(width / 2) * 2 + 1];
  };
  // The thresholds leave room for video-range luma, where white is 235 and black 16. A plain black
  // or plain white picture fails one of the two tests and gives -1.
  if (lumaAt(0) < 200 || lumaAt(1) > 50) return -1;
  long number = 0;
  for (int band = 2; band < kBands; ++band) number = (number << 1) | (lumaAt(band) > 128 ? 1 : 0);
  return number;
}

namespace {

// utime + stime of a /proc/.../stat line, in seconds; the name in parentheses may hold blanks.
double statCpuSeconds(const std::string& path, std::string* name = nullptr) {
  std::ifstream file(path);
  std::string line;
  if (!std::getline(file, line)) return 0;
  // The last closing parenthesis is the right one, since the name may contain some itself.
  const std::size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return 0;
  if (name) *name = line.substr(open + 1, close - open - 1);
  // Skips the parenthesis and the blank, so the first field read is number 3 of the line; utime
  // and stime are 14 and 15.
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace

double processCpuSeconds(pid_t pid) { return statCpuSeconds("/proc/" + std::to_string(pid) + "/stat"); }

// On Linux the main thread's id equals the process id.
double mainThreadCpuSeconds(pid_t pid) {
  return statCpuSeconds("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
}

// Sums the threads alive at this moment; one that has ended no longer counts, so the total can
// fall between two calls.
double threadsCpuSeconds(pid_t pid, const std::string& prefix) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return 0;
  double total = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string name;
    const double seconds = statCpuSeconds(tasks + "/" + entry->d_name + "/stat", &name);
    if (name.rfind(prefix, 0) == 0) total += seconds;
  }
  closedir(dir);
  return total;
}

Resident residentKb(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  Resident r;
  while (std::getline(file, line)) {
    if (line.rfind("VmRSS:", 0) == 0) r.total = std::stol(line.substr(6));
    if (line.rfind("RssAnon:", 0) == 0) r.anon = std::stol(line.substr(8));
    if (line.rfind("RssShmem:", 0) == 0) r.shmem = std::stol(line.substr(9));
  }
  return r;
}

double loadAverage() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

}  // namespace bench
