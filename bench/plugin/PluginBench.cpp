// Per-frame cost of the camera's work on a 1920x1080 frame going into a 1280x720 camera,
// beside a plain copy of the same frame in the same run. Run it on two cores to check that the
// camera keeps up with 60 frames/s:  taskset -c 0,1 build/bin/framewell-bench-plugin

#include "platform/video/Scale.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Median of `rounds` runs of `work`, in milliseconds.
double medianMs(int rounds, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  const int sw = 1920, sh = 1080, dw = 1280, dh = 720;
  std::vector<std::uint8_t> src(static_cast<std::size_t>(sw) * sh * 2);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 31 + (i >> 11));
  std::vector<std::uint8_t> copy(src.size());
  std::vector<std::uint8_t> dst(static_cast<std::size_t>(dw) * dh * 2);
  std::vector<std::uint8_t> same(static_cast<std::size_t>(sw) * sh * 2);
  fw::FrameScaler scaler;
  const int rounds = 200;

  // Warm caches and the scaler's planes first.
  for (int i = 0; i < 10; ++i) {
    std::memcpy(copy.data(), src.data(), src.size());
    scaler.scaleInto(src.data(), sw * 2, sw, sh, dst.data(), dw * 2, fw::kPixelFormat_422YpCbCr8_yuvs, dw,
                     dh);
  }

  const double memcpyMs = medianMs(rounds, [&] { std::memcpy(copy.data(), src.data(), src.size()); });
  const double scaleMs = medianMs(rounds, [&] {
    scaler.scaleInto(src.data(), sw * 2, sw, sh, dst.data(), dw * 2, fw::kPixelFormat_422YpCbCr8_yuvs, dw,
                     dh);
  });
  const double pillarMs = medianMs(rounds, [&] {
    scaler.scaleInto(src.data(), 1440 * 2, 1440, 1080, dst.data(), dw * 2, fw::kPixelFormat_422YpCbCr8_yuvs,
                     dw, dh);
  });
  const double swapMs = medianMs(rounds, [&] {
    scaler.scaleInto(src.data(), sw * 2, sw, sh, same.data(), sw * 2, fw::kPixelFormat_422YpCbCr8_yuvs, sw,
                     sh);
  });

  // Receiving costs about one copy of the frame out of shared memory or a socket; the budget
  // below counts it as such.
  const double perFrame = memcpyMs + scaleMs;
  std::printf("memcpy 1920x1080 UYVY (4 MB)            %7.3f ms   1.00x\n", memcpyMs);
  std::printf("UYVY 1920x1080 -> YUYV 1280x720          %7.3f ms  %5.2fx memcpy\n", scaleMs,
              scaleMs / memcpyMs);
  std::printf("UYVY 1440x1080 -> YUYV 1280x720 (bars)   %7.3f ms  %5.2fx memcpy\n", pillarMs,
              pillarMs / memcpyMs);
  std::printf("UYVY 1920x1080 -> YUYV 1920x1080 (swap)  %7.3f ms  %5.2fx memcpy\n", swapMs,
              swapMs / memcpyMs);
  std::printf("receive (one copy) + scale per frame     %7.3f ms  -> up to %.0f frames/s on one core\n",
              perFrame, 1000.0 / perFrame);
  std::printf("60 frames/s budget 16.7 ms: %s\n", perFrame < 1000.0 / 60 ? "kept" : "NOT kept");
  return 0;
}
