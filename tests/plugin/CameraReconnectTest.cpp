// How soon the camera asks for a server again, against real listeners on real sockets: soon
// while no server holds the name, less and less often while one takes the connection and
// ends it without a frame.

#include "platform/ports/ServiceRegistry.h"
#include "plugin/Camera.h"
#include "plugin/RawOutput.h"
#include "tests/support/RawService.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fw {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(PluginCamera, BacksOffFromAServerThatClosesEveryRegistration) {
  test::IsolatedEnvironment env;
  std::optional<test::RawService> service(std::in_place, "test.cam");

  struct Attempt {
    Clock::time_point at;
    bool reached;  // a server took the connection
  };
  std::mutex mutex;
  std::vector<Attempt> attempts;
  auto count = [&](bool reached) {
    std::lock_guard lock(mutex);
    return std::count_if(attempts.begin(), attempts.end(),
                         [&](const Attempt& a) { return a.reached == reached; });
  };

  Camera::Settings settings;
  settings.serviceName = "test.cam";
  settings.reconnectInterval = 10ms;
  settings.maxReconnectInterval = 1s;
  std::vector<std::unique_ptr<CameraOutput>> outputs;
  outputs.push_back(std::make_unique<RawOutput>(UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC)), 8, 2,
                                                kPixelFormat_422YpCbCr8_yuvs, [](const std::string&) {}));
  ASSERT_TRUE(outputs.back()->open());
  std::vector<std::string> log;
  Camera camera(
      settings, std::move(outputs),
      [&](const std::string& line) {
        std::lock_guard lock(mutex);
        log.push_back(line);
      },
      [&](const std::string& name) -> Expected<std::unique_ptr<FrameProtocolClient>> {
        // Held throughout, so that the service goes between two attempts, not during one.
        std::lock_guard lock(mutex);
        const Clock::time_point at = Clock::now();
        Expected<UniqueFd> connection = ports::connectToService(name);
        attempts.push_back({at, connection.has_value()});
        if (!connection) return connection.error();
        // The server hangs up before the registration goes out: what a server that closes at
        // once does whenever its close beats the camera's first write. The connection is
        // queued, so the accept does not wait.
        EXPECT_TRUE(service->accept(10s));
        return FrameProtocolClient::registerOver(std::move(*connection));
      });
  std::atomic<bool> stop{false};
  std::thread loop([&] { camera.run(stop); });

  // Against the server that hangs up: 10, 20, 40 ... 640 ms, then 1 s, between attempts at the
  // soonest (in all about 1.3 s for these eight).
  constexpr int kHungUp = 8;
  const bool hungUp = test::waitUntil([&] { return count(true) >= kHungUp; }, 30s);
  // Then no server holds the name: after the delay already due, every 10 ms again.
  {
    std::lock_guard lock(mutex);
    service.reset();
  }
  constexpr int kRefused = 10;
  const bool refused = hungUp && test::waitUntil([&] { return count(false) >= kRefused; }, 30s);
  stop = true;
  loop.join();
  ASSERT_TRUE(hungUp);
  ASSERT_TRUE(refused);

  std::string gaps;
  for (std::size_t i = 1; i < attempts.size(); ++i)
    gaps += std::to_string((attempts[i].at - attempts[i - 1].at) / 1ms) + (attempts[i].reached ? " " : "x ");
  std::printf("ms between attempts (x: no server): %s\n", gaps.c_str());
  SCOPED_TRACE("ms between attempts (x: no server): " + gaps);
  auto delay = settings.reconnectInterval;
  for (int i = 1; i < kHungUp; ++i) {
    EXPECT_GE(attempts[i].at - attempts[i - 1].at, delay) << "attempt " << i;
    delay = std::min(delay * 2, settings.maxReconnectInterval);
  }
  // Ten refusals, from the first, in half the 9 s that the back-off's delay would give them:
  // the wait for a server to appear does not grow.
  const auto firstRefused =
      std::find_if(attempts.begin(), attempts.end(), [](const Attempt& a) { return !a.reached; });
  EXPECT_LT(attempts.back().at - firstRefused->at, (kRefused - 1) * settings.maxReconnectInterval / 2);
  std::lock_guard lock(mutex);
  const auto closedLines = std::count_if(log.begin(), log.end(), [](const std::string& line) {
    return line.find("the connection to the frame server closed: cannot register") != std::string::npos;
  });
  EXPECT_GE(closedLines, 1);
}

}  // namespace
}  // namespace fw
