#include "platform/video/Convert.h"

#include "platform/video/ConversionPool.h"

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace fw {

namespace {

Status usable(const std::uint8_t* src, int srcStride, const std::uint8_t* dst, int dstStride, int srcRow,
              int dstRow, int height) {
  if (src == nullptr || dst == nullptr) return Error{"no pixels to convert (a null buffer)"};
  if (srcRow <= 0 || dstRow <= 0 || height <= 0) return Error{"no pixels to convert (an empty picture)"};
  if (std::abs(static_cast<long>(srcStride)) < srcRow || dstStride < dstRow)
    return Error{"the rows of the pixels to convert overlap (a stride shorter than a row)"};
  return {};
}

// Row lengths in bytes; width is limited so that they fit in int (libyuv's stride type).
constexpr int kMaxWidth = (1 << 28);
// Source and destination rows of one band together: within the per-core cache of current CPUs.
constexpr long kBandBytes = 256L * 1024;

Status widthUsable(int width) {
  if (width <= 0) return Error{"no pixels to convert (an empty picture)"};
  if (width > kMaxWidth) return Error{"a picture too wide to convert"};
  return {};
}

Status convertible(const std::uint8_t* src, int srcStride, const std::uint8_t* dst, int dstStride, int width,
                   int height) {
  if (Status w = widthUsable(width); !w) return w;
  return usable(src, srcStride, dst, dstStride, width * 4, ((width + 1) / 2) * 4, height);
}

Status libyuvResult(int result) {
  if (result != 0) return Error{"the converter refused the pixels"};
  return {};
}

// Rows [first, first + n) copied, mirrored or not, into scratch memory that this thread keeps
// (one band: it is still in the cache when it is converted), then converted. For a frame that is
// not in the cache this is the faster way: at 1080p on one thread about 1.0 ms converted where it
// is, 0.7-0.8 ms copied band by band and converted (0.6 ms mirrored and converted); the converter
// reads each row twice and writes between the reads, while the copy only streams the band in.
void convertBandRows(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                     int first, int n, bool mirror) {
  thread_local std::vector<std::uint8_t> scratch;
  const std::size_t bytes = std::size_t(width) * 4 * std::size_t(n);
  if (scratch.size() < bytes) scratch.resize(bytes);
  const std::uint8_t* rows = src + std::ptrdiff_t(first) * srcStride;
  if (mirror) {
    libyuv::ARGBMirror(rows, srcStride, scratch.data(), width * 4, width, n);
  } else {
    libyuv::CopyPlane(rows, srcStride, scratch.data(), width * 4, width * 4, n);
  }
  libyuv::ARGBToUYVY(scratch.data(), width * 4, dst + std::ptrdiff_t(first) * dstStride, dstStride, width, n);
}

}  // namespace

Status convertBGRAToUYVY(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                         int height) {
  if (Status status = convertible(src, srcStride, dst, dstStride, width, height); !status) return status;
  return libyuvResult(libyuv::ARGBToUYVY(src, srcStride, dst, dstStride, width, height));
}

Status convertUYVYToBGRA(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                         int height) {
  if (Status w = widthUsable(width); !w) return w;
  if (Status status = usable(src, srcStride, dst, dstStride, ((width + 1) / 2) * 4, width * 4, height);
      !status)
    return status;
  return libyuvResult(libyuv::UYVYToARGB(src, srcStride, dst, dstStride, width, height));
}

Status convertBGRAToUYVY(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                         int height, const ConversionOptions& options) {
  if (Status status = convertible(src, srcStride, dst, dstStride, width, height); !status) return status;
  const auto band = [&](int first, int n) {
    convertBandRows(src, srcStride, dst, dstStride, width, first, n, options.mirror);
  };
  const long rowBytes = long(width) * 4 + long((width + 1) / 2) * 4;
  const int bandRows = int(std::clamp(kBandBytes / rowBytes, 1L, long(height)));
  if (options.pool == nullptr || options.pool->threads() == 1) {
    // One band at a time on this thread: the scratch rows are best kept in the cache.
    for (int first = 0; first < height; first += bandRows) band(first, std::min(bandRows, height - first));
    return {};
  }
  options.pool->run(height, bandRows, band);
  return {};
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

Status copyRows(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int rowBytes,
                int height) {
  if (Status status = usable(src, srcStride, dst, dstStride, rowBytes, rowBytes, height); !status)
    return status;
  libyuv::CopyPlane(src, srcStride, dst, dstStride, rowBytes, height);
  return {};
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

Status convertYUYVToBGRA(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                         int height) {
  if (Status w = widthUsable(width); !w) return w;
  if (width % 2 != 0) return Error{"a 4:2:2 picture of an odd width"};
  if (Status status = usable(src, srcStride, dst, dstStride, width * 2, width * 4, height); !status)
    return status;
  static const Bt601Tables t;
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(row) * srcStride;
    std::uint8_t* d = dst + static_cast<std::ptrdiff_t>(row) * dstStride;
    for (int x = 0; x < width; x += 2, s += 4, d += 8) {
      const int u = s[1], v = s[3];
      const std::int32_t r = t.rv[v], g = t.gu[u] + t.gv[v], b = t.bu[u];
      for (std::ptrdiff_t i = 0; i < 2; ++i) {
        const std::int32_t y = t.y[s[2 * i]];
        d[4 * i + 0] = component(y + b);
        d[4 * i + 1] = component(y + g);
        d[4 * i + 2] = component(y + r);
        d[4 * i + 3] = 255;
      }
    }
  }
  return {};
}

}  // namespace fw
