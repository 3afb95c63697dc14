// The frame server in this process with frames coming from a worker thread, as an output
// stage may send them, while the main thread runs the event loop: registrations, closes and the
// cameras' observer stay on the main thread, and every client gets every frame.

#include "output/client/FrameProtocolClient.h"
#include "output/server/VirtCamServer.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace fw {
namespace {

using namespace std::chrono_literals;

TEST(VirtCamWorker, FramesFromAnotherThreadReachEveryClientAndTheObserverStaysOnTheMainThread) {
  test::IsolatedEnvironment env;
  int argc = 1;
  char name[] = "virtcam_worker_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  VirtCamServer server(QStringLiteral("org.test.worker"));
  server.startVirtCamServer();
  std::atomic<int> observed{0};
  std::atomic<bool> offThread{false};
  server.setCamerasChanged([&] {
    ++observed;
    if (QThread::currentThread() != app.thread()) offThread = true;
  });

  // A camera that reads on a thread of its own. Frames come without pause, so it skips to the
  // newest whenever it is behind: in order, none twice.
  std::atomic<int> frames{0};
  std::atomic<bool> inOrder{true};
  std::atomic<bool> stop{false};
  std::unique_ptr<FrameProtocolClient> client;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        if (auto opened = FrameProtocolClient::open("org.test.worker")) client = std::move(*opened);
        return client != nullptr;
      },
      5s));
  std::thread reader([&] {
    std::uint64_t last = 0;
    while (!stop) {
      const auto e = client->next(50ms);
      if (e.kind != FrameProtocolClient::EventKind::Frame) continue;
      if (e.frame->timestamp <= last) inOrder = false;
      last = e.frame->timestamp;
      ++frames;
    }
  });
  ASSERT_TRUE(test::waitUntil([&] { return server.cameraSummary().cameras == 1; }, 5s));

  // The worker sends 1280x720 frames without pause.
  std::atomic<bool> sending{true};
  std::thread worker([&] {
    std::vector<unsigned char> pixels(1280 * 720 * 2, 0x80);
    for (std::uint64_t n = 1; sending; ++n)
      server.sendFrameWithSize(pixels.data(), {1280, 720}, n, 30000, 1000);
  });
  // Meanwhile on the main thread: cameras that register and go, and one that gets stuck, which
  // the worker's broadcast drops.
  for (int i = 0; i < 20; ++i) {
    UniqueFd passing = test::rawClient("org.test.worker");
    ASSERT_TRUE(passing);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  UniqueFd stuck = test::rawClient("org.test.worker");
  const int before = frames;
  EXPECT_TRUE(
      test::waitUntil([&] { return frames > before + 50 && server.cameraSummary().cameras == 1; }, 20s))
      << frames << " frames, " << server.cameraSummary().cameras << " cameras";
  sending = false;
  worker.join();
  server.stopVirtCamServer();
  stop = true;
  reader.join();

  EXPECT_TRUE(inOrder);
  EXPECT_GE(observed, 21);
  EXPECT_FALSE(offThread) << "the observer ran on the sending thread";
}

}  // namespace
}  // namespace fw
