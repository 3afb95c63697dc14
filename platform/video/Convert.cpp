#include "platform/video/Convert.h"

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cmath>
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

namespace {

// The BT.601 limited-range inverse in 16.16 fixed point, one table per term.
struct Bt601Tables {
  std::int32_t y[256], rv[256], gu[256], gv[256], bu[256];
  Bt601Tables() {
    for (int i = 0; i < 256; ++i) {
      const double c = i - 128.0;
      y[i] = static_cast<std::int32_t>(std::lround(255.0 / 219.0 * (i - 16) * 65536.0));
      rv[i] = static_cast<std::int32_t>(std::lround(1.402 * 255.0 / 224.0 * c * 65536.0));
      gu[i] = static_cast<std::int32_t>(std::lround(-0.344136 * 255.0 / 224.0 * c * 65536.0));
      gv[i] = static_cast<std::int32_t>(std::lround(-0.714136 * 255.0 / 224.0 * c * 65536.0));
      bu[i] = static_cast<std::int32_t>(std::lround(1.772 * 255.0 / 224.0 * c * 65536.0));
    }
  }
};

std::uint8_t component(std::int32_t fixed) {
  return static_cast<std::uint8_t>(std::clamp((fixed + 32768) >> 16, 0, 255));
}

}  // namespace

bool convertYUYVToBGRA(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                       int height) {
  if (width <= 0 || width % 2 != 0 || width > kMaxWidth ||
      !usable(src, srcStride, dst, dstStride, width * 2, width * 4, height))
    return false;
  static const Bt601Tables t;
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(row) * srcStride;
    std::uint8_t* d = dst + static_cast<std::ptrdiff_t>(row) * dstStride;
    for (int x = 0; x < width; x += 2, s += 4, d += 8) {
      const int u = s[1], v = s[3];
      const std::int32_t r = t.rv[v], g = t.gu[u] + t.gv[v], b = t.bu[u];
      for (int i = 0; i < 2; ++i) {
        const std::int32_t y = t.y[s[2 * i]];
        d[4 * i + 0] = component(y + b);
        d[4 * i + 1] = component(y + g);
        d[4 * i + 2] = component(y + r);
        d[4 * i + 3] = 255;
      }
    }
  }
  return true;
}

}  // namespace fw
