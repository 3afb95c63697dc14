#include "platform/video/Convert.h"

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <sched.h>
#include <vector>

namespace fw {

namespace {

bool usable(const std::uint8_t* src, int srcStride, const std::uint8_t* dst, int dstStride, int srcRow,
            int dstRow, int height) {
  return src != nullptr && dst != nullptr && srcRow > 0 && dstRow > 0 && height > 0 && srcStride >= srcRow &&
         dstStride >= dstRow;
}

// Row lengths in bytes; width is limited so that they fit in int (libyuv's stride type).
constexpr int kMaxWidth = (1 << 28);

}  // namespace

bool convertBGRAToUYVY(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                       int height) {
  if (width <= 0 || width > kMaxWidth) return false;
  if (!usable(src, srcStride, dst, dstStride, width * 4, ((width + 1) / 2) * 4, height)) return false;
  return libyuv::ARGBToUYVY(src, srcStride, dst, dstStride, width, height) == 0;
}

bool convertUYVYToBGRA(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                       int height) {
  if (width <= 0 || width > kMaxWidth) return false;
  if (!usable(src, srcStride, dst, dstStride, ((width + 1) / 2) * 4, width * 4, height)) return false;
  return libyuv::UYVYToARGB(src, srcStride, dst, dstStride, width, height) == 0;
}

bool convertBGRAToUYVYBanded(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride,
                             int width, int height, int threads) {
  if (width <= 0 || width > kMaxWidth) return false;
  if (!usable(src, srcStride, dst, dstStride, width * 4, ((width + 1) / 2) * 4, height)) return false;
  // Bands below a few dozen rows cost more in thread start-up than they save.
  threads = std::clamp(threads, 1, std::max(1, height / 32));
  if (threads == 1) return libyuv::ARGBToUYVY(src, srcStride, dst, dstStride, width, height) == 0;

  const int band = (height + threads - 1) / threads;
  std::vector<int> results(std::size_t(threads), 0);
  std::vector<std::thread> workers;
  workers.reserve(std::size_t(threads - 1));
  auto convertBand = [&](int index) {
    const int first = index * band;
    const int rows = std::min(band, height - first);
    if (rows <= 0) return;
    results[std::size_t(index)] =
        libyuv::ARGBToUYVY(src + std::ptrdiff_t(first) * srcStride, srcStride,
                           dst + std::ptrdiff_t(first) * dstStride, dstStride, width, rows);
  };
  for (int i = 1; i < threads; ++i) workers.emplace_back(convertBand, i);
  convertBand(0);
  for (std::thread& worker : workers) worker.join();
  return std::all_of(results.begin(), results.end(), [](int r) { return r == 0; });
}

int defaultConversionThreads() {
  constexpr int kMaxThreads = 4;
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask rather than the machine's CPU count: under taskset or a container's quota
  // of CPUs, more threads than CPUs only queue behind each other.
  const int cpus = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set)
                                                                : int(std::thread::hardware_concurrency());
  return std::clamp(cpus, 1, kMaxThreads);
}

bool copyRows(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int rowBytes,
              int height) {
  if (!usable(src, srcStride, dst, dstStride, rowBytes, rowBytes, height)) return false;
  libyuv::CopyPlane(src, srcStride, dst, dstStride, rowBytes, height);
  return true;
}

}  // namespace fw
