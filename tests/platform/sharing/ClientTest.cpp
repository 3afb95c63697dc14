// Frame clients against real publisher processes, read back from real GL textures.

#include "platform/foundation/SystemLog.h"
#include "platform/gl/GLContext.h"
#include "platform/gl/GLObjects.h"
#include "platform/sharing/EndedConnections.h"
#include "platform/sharing/Protocol.h"
#include "platform/sharing/Publisher.h"
#include "platform/sharing/Syphon.h"
#include "tests/support/SourceReader.h"
#include "tests/support/TestSupport.h"
#include "tools/publish/Patterns.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QThread>
#include <QTimer>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <chrono>
#include <mutex>

using namespace std::chrono_literals;

namespace fw {
namespace {

// Programs of this build, by their file name.
using fw::test::bin;

// Mesa unloads its driver when the display closes, before the leak check at exit; the driver's
// process-lifetime allocations would then be reported under an unknown module that no
// suppression can name. Loading it once more, never to be unloaded, keeps it nameable.
[[maybe_unused]] const bool driverPinned = [] {
  for (const char* dir :
       {"/usr/lib/x86_64-linux-gnu/dri", "/usr/lib/aarch64-linux-gnu/dri", "/usr/lib64/dri"}) {
    if (dlopen((std::string(dir) + "/swrast_dri.so").c_str(), RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL))
      return true;
  }
  return false;
}();

ServerDescription describe(const QString& id) { return {{SyphonServerDescriptionUUIDKey, id}}; }

// Reads a rectangle texture back through a framebuffer: element [y * width + x] is texel (x, y)
// as 0xRRGGBB, row 0 first.
std::vector<std::uint32_t> readTexture(const std::shared_ptr<GLContext>& context, const SyphonImage& image) {
  std::vector<std::uint32_t> rgb = test::readTexels(context, image);
  EXPECT_FALSE(rgb.empty()) << "the texture cannot be read back";
  for (std::uint32_t& texel : rgb) texel &= 0xFFFFFF;
  return rgb;
}

// The image's CPU pixels in the layout of readTexture(): element [row * width + x] is 0xRRGGBB
// of memory row `row`, row 0 (the picture's bottom row) first.
std::vector<std::uint32_t> readPixels(const SyphonImage& image) {
  const std::optional<FramePixels> pixels = image.cpuPixels();
  EXPECT_TRUE(pixels);
  if (!pixels) return {};
  EXPECT_EQ(FrameSize(double(pixels->width), double(pixels->height)), image.textureSize());
  EXPECT_GE(pixels->stride, std::size_t(pixels->width) * 4);
  std::vector<std::uint32_t> rgb(std::size_t(pixels->width) * pixels->height);
  for (std::uint32_t row = 0; row < pixels->height; ++row) {
    const std::uint8_t* p = pixels->data + row * pixels->stride;
    for (std::uint32_t x = 0; x < pixels->width; ++x, p += 4) {
      rgb[std::size_t(row) * pixels->width + x] = std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }
  }
  return rgb;
}

// How many texture objects exist in `context` among the first names, where this process's
// textures are.
int textureCount(const std::shared_ptr<GLContext>& context) {
  ScopedContext scope(context);
  int count = 0;
  for (GLuint name = 1; name < 4096; ++name) count += context->functions()->glIsTexture(name) ? 1 : 0;
  return count;
}

// The threads of this process.
int threadCount() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
  }
  return -1;
}

class SharingClient : public ::testing::Test {
 protected:
  void SetUp() override {
    test::processEnvironment();
    // One context for the whole process: creating and dropping one per test makes Mesa unload
    // and reload its driver, which hides the driver's own allocations from the leak checker.
    static auto* shared = new std::shared_ptr<GLContext>(GLContext::create());
    context_ = *shared;
    ASSERT_TRUE(context_) << "no GL context (run under Xvfb)";
  }

  // A client whose handler counts calls and notes whether any ran on the main thread.
  std::shared_ptr<SyphonClient> connect(const QString& id) {
    return SyphonClient::create(describe(id), context_, nullptr,
                                [this](const std::shared_ptr<SyphonClient>& c) {
                                  if (QThread::currentThread() == qApp->thread()) handlerOnMainThread_ = true;
                                  if (c) ++calls_;
                                });
  }

  std::shared_ptr<SyphonImage> waitForImage(SyphonClient& client, std::chrono::milliseconds timeout = 5s) {
    std::shared_ptr<SyphonImage> image;
    test::waitUntil([&] { return calls_ > 0 && (image = client.newFrameImage()) != nullptr; }, timeout);
    return image;
  }

  std::shared_ptr<GLContext> context_;
  std::atomic<int> calls_{0};
  std::atomic<bool> handlerOnMainThread_{false};
};

TEST_F(SharingClient, PatternsArriveBottomRowFirstInCpuPixelsAndTexture) {
  using publish::Pattern;
  struct Case {
    const char* pattern;
    QStringList extra;
    Pattern kind;
    publish::PatternColors colors;
    std::uint32_t width, height;
  };
  const Case cases[] = {
      {"quadrants", {}, Pattern::Quadrants, {}, 64, 32},
      {"left-column", {}, Pattern::LeftColumn, {}, 48, 20},
      {"left-column",
       {"--color", "10E020", "--left-color", "#F0F0F0"},
       Pattern::LeftColumn,
       {0x10E020, 0xF0F0F0},
       33,
       7},
      {"bars", {}, Pattern::Bars, {}, 80, 6},
      {"solid", {"--color", "123456"}, Pattern::Solid, {0x123456, 0xFF0000}, 1, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    const QString id = QStringLiteral("pattern-%1").arg(++n);
    const QString size = QStringLiteral("%1x%2").arg(c.width).arg(c.height);
    test::ChildProcess publisher(
        bin("framewell-publish"),
        QStringList{"--id", id, "--size", size, "--rate", "60", "--pattern", c.pattern} + c.extra);
    ASSERT_TRUE(publisher.waitForOutput("publishing", 5s)) << publisher.standardError().toStdString();
    calls_ = 0;
    auto client = connect(id);
    ASSERT_TRUE(client);
    auto image = waitForImage(*client);
    ASSERT_TRUE(image) << publisher.standardError().toStdString();
    EXPECT_EQ(image->textureSize(), (FrameSize{double(c.width), double(c.height)}));
    std::vector<std::uint32_t> picture;
    for (std::uint32_t row = 0; row < c.height; ++row) {
      const std::uint32_t y = c.height - 1 - row;  // row 0 is the picture's bottom row
      for (std::uint32_t x = 0; x < c.width; ++x) {
        picture.push_back(publish::patternPixel(c.kind, c.colors, c.width, c.height, 0, x, y));
      }
    }
    EXPECT_EQ(readPixels(*image), picture) << "the CPU pixels";
    EXPECT_EQ(readTexture(context_, *image), picture) << "the texture";
    EXPECT_EQ(client->context(), context_);
    client->stop();
    EXPECT_EQ(client->newFrameImage(), nullptr) << "a stopped client hands out nothing";
  }
  EXPECT_FALSE(handlerOnMainThread_) << "the handler runs on the client's own thread";
}

TEST_F(SharingClient, HeldImagesStayIntactWhileNewFramesArrive) {
  test::ChildProcess publisher(bin("framewell-publish"), {"--id", "moving-1", "--size", "64x8", "--rate",
                                                          "120", "--pattern", "moving"});
  ASSERT_TRUE(publisher.waitForOutput("publishing", 5s));
  auto client = connect("moving-1");
  auto first = waitForImage(*client);
  ASSERT_TRUE(first);
  const auto before = readTexture(context_, *first);

  // Take several later frames (and let them go again) while the first one is held.
  std::set<GLuint> names{first->textureName()};
  std::shared_ptr<SyphonImage> latest;
  for (int i = 0; i < 8; ++i) {
    // A new frame comes as a new image; without one the newest image is handed out again.
    const std::shared_ptr<SyphonImage> previous = latest ? latest : first;
    ASSERT_TRUE(test::waitUntil(
        [&] {
          latest = client->newFrameImage();
          return latest && latest != previous;
        },
        5s));
    names.insert(latest->textureName());
  }
  EXPECT_NE(readTexture(context_, *latest), before) << "the picture moves from frame to frame";
  EXPECT_EQ(readTexture(context_, *first), before) << "a held image is never overwritten";
  EXPECT_EQ(readPixels(*first), before) << "nor are the pixels it holds";
  EXPECT_EQ(readPixels(*latest), readTexture(context_, *latest));
  EXPECT_LE(names.size(), 5u) << "released textures are reused";

  client->stop();
  first.reset();
  latest.reset();
}

TEST_F(SharingClient, ImagesNeverDrawnAreNeverUploaded) {
  test::ChildProcess publisher(bin("framewell-publish"),
                               {"--id", "lazy-1", "--size", "24x10", "--rate", "200", "--pattern", "moving"});
  ASSERT_TRUE(publisher.waitForOutput("publishing", 5s));
  auto client = connect("lazy-1");
  ASSERT_TRUE(waitForImage(*client));
  const int before = textureCount(context_);
  std::shared_ptr<SyphonImage> image;
  for (int taken = 0; taken < 10;) {
    const std::shared_ptr<SyphonImage> previous = image;
    ASSERT_TRUE(test::waitUntil(
        [&] {
          image = client->newFrameImage();
          return image != previous;
        },
        5s));
    ASSERT_TRUE(image->cpuPixels());
    ++taken;
  }
  EXPECT_EQ(textureCount(context_), before) << "ten frames taken, none drawn";

  const GLuint name = image->textureName();
  EXPECT_NE(name, 0u);
  EXPECT_EQ(textureCount(context_), before + 1);
  EXPECT_EQ(image->textureName(), name) << "uploaded once";
  EXPECT_EQ(readTexture(context_, *image), readPixels(*image));
  client->stop();
}

// The application holds up to two images at a time (the preview's and the one being sent to the
// camera) while it takes newer ones; the publisher must never be left without a slot to write.
TEST_F(SharingClient, FramesKeepFlowingWhileTheApplicationHoldsImages) {
  for (const std::uint32_t slotCount : {2u, 3u}) {
    SCOPED_TRACE(std::to_string(slotCount) + " slots");
    const std::string id = "held-" + std::to_string(slotCount);
    auto created = sharing::Publisher::create({"Held", "test", id, slotCount, {}});
    ASSERT_TRUE(created) << created.error().message;
    sharing::Publisher* publisher = created->get();
    std::atomic<bool> quit{false};
    // Every pixel of frame n holds n in its blue and green bytes, so a torn or repeated frame shows.
    std::thread publishing([&] {
      std::vector<std::uint8_t> pixels(20 * 12 * 4);
      for (std::uint16_t n = 1; !quit; ++n) {
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
          pixels[i] = std::uint8_t(n & 0xFF);
          pixels[i + 1] = std::uint8_t(n >> 8);
          pixels[i + 2] = 0x77;
          pixels[i + 3] = 0xFF;
        }
        publisher->publishFrame(pixels.data(), 20 * 4, 20, 12, 0);
        publisher->service(2);
      }
    });
    const auto number = [](const SyphonImage& image) {
      const std::vector<std::uint32_t> rgb = readPixels(image);
      for (const std::uint32_t p : rgb) EXPECT_EQ(p, rgb.front()) << "one frame, whole";
      return rgb.empty() ? 0u : rgb.front() & 0xFFFF;
    };
    auto client = connect(QString::fromStdString(id));
    std::shared_ptr<SyphonImage> preview = waitForImage(*client);
    ASSERT_TRUE(preview);
    std::shared_ptr<SyphonImage> converting;
    const std::uint32_t previewNumber = number(*preview);
    std::uint32_t last = previewNumber;
    for (int i = 0; i < 20; ++i) {
      std::shared_ptr<SyphonImage> next;
      ASSERT_TRUE(test::waitUntil(
          [&] {
            next = client->newFrameImage();
            return next && number(*next) > last;
          },
          5s))
          << "frame " << i << " after " << last;
      last = number(*next);
      converting = std::move(next);  // the one before it goes, the preview's stays
    }
    EXPECT_EQ(number(*preview), previewNumber) << "a held image keeps its pixels";
    quit = true;
    publishing.join();
    client->stop();
  }
}

TEST_F(SharingClient, NoClientWithoutAUsableId) {
  const auto handler = [](const std::shared_ptr<SyphonClient>&) {};
  EXPECT_FALSE(SyphonClient::create(std::nullopt, context_, nullptr, handler));
  EXPECT_FALSE(SyphonClient::create(ServerDescription{}, context_, nullptr, handler));
  EXPECT_FALSE(SyphonClient::create(ServerDescription{{SyphonServerDescriptionNameKey, "Main"}}, context_,
                                    nullptr, handler));
  for (const QVariant& id : {QVariant(""), QVariant("../../x"), QVariant("a/b"), QVariant(42)}) {
    EXPECT_FALSE(SyphonClient::create(ServerDescription{{SyphonServerDescriptionUUIDKey, id}}, context_,
                                      nullptr, handler))
        << id.toString().toStdString();
  }
}

TEST_F(SharingClient, ClientOfAServerThatIsGoneDeliversNothing) {
  test::LogCapture log;
  auto client = connect("nobody-here");
  ASSERT_TRUE(client);
  EXPECT_TRUE(test::waitUntil([&] { return log.text().contains("nobody-here is out of reach"); }, 5s))
      << log.text().toStdString();
  EXPECT_EQ(client->newFrameImage(), nullptr);
  EXPECT_EQ(calls_, 0);
  client->stop();
}

TEST_F(SharingClient, PublisherThatQuitsLeavesTheLastImageUsable) {
  test::LogCapture log;
  test::ChildProcess publisher(bin("framewell-publish"),
                               {"--id", "quits-1", "--size", "16x16", "--rate", "60", "--pattern", "solid"});
  ASSERT_TRUE(publisher.waitForOutput("publishing", 5s));
  auto client = connect("quits-1");
  auto image = waitForImage(*client);
  ASSERT_TRUE(image);
  publisher.signal(SIGTERM);
  EXPECT_EQ(publisher.wait(5s), 0);
  EXPECT_TRUE(test::waitUntil([&] { return log.text().contains("quits-1 closed the connection"); }, 5s));
  std::shared_ptr<SyphonImage> newest;
  while (auto next = client->newFrameImage()) {
    if (next == newest) break;
    newest = next;
  }
  EXPECT_TRUE(newest) << "without new frames the newest image is handed out again";
  EXPECT_EQ(readTexture(context_, *image)[0], 0x0000FFu);
  client.reset();
  EXPECT_EQ(readTexture(context_, *image)[0], 0x0000FFu) << "images outlive their client";
}

TEST_F(SharingClient, SizeChangesArriveAsNewPoolsAndResizedTextures) {
  // The publisher library in a thread of this process; it changes the frame size mid-stream.
  auto created = sharing::Publisher::create({"Resizing", "test", "resize-1", 3, {}});
  ASSERT_TRUE(created) << created.error().message;
  sharing::Publisher* publisher = created->get();
  std::atomic<std::uint32_t> width{32}, height{16};
  std::atomic<bool> quit{false};
  std::thread publishing([&] {
    std::vector<std::uint8_t> pixels;
    while (!quit) {
      const std::uint32_t w = width, h = height;
      publish::renderPattern(publish::Pattern::Quadrants, {}, w, h, 0, pixels);
      publisher->publishFrame(pixels.data(), std::size_t(w) * 4, w, h, 0);
      publisher->service(5);
    }
  });
  auto client = connect("resize-1");
  for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t>{32, 16}, {48, 30}, {32, 16}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    width = w;
    height = h;
    std::shared_ptr<SyphonImage> image;
    ASSERT_TRUE(test::waitUntil(
        [&] {
          image = client->newFrameImage();
          return image && image->textureSize() == FrameSize{double(w), double(h)};
        },
        5s));
    const auto texels = readTexture(context_, *image);
    EXPECT_EQ(texels.front(), 0x0000FFu) << "bottom left";
    EXPECT_EQ(texels.back(), 0x00FF00u) << "top right";
  }
  quit = true;
  publishing.join();
  client->stop();
}

TEST_F(SharingClient, PoolsSentBackToBackAreAllTaken) {
  test::LogCapture log;
  test::ChildProcess publisher(bin("framewell-test-hostile-publisher"), {"pools-back-to-back", "pools-1"});
  ASSERT_TRUE(publisher.waitForOutput("ready", 5s));
  auto client = connect("pools-1");
  auto image = waitForImage(*client);
  ASSERT_TRUE(image) << log.text().toStdString();
  EXPECT_EQ(readPixels(*image), std::vector<std::uint32_t>(16 * 16, 0x00FF00u));
  EXPECT_FALSE(log.text().contains("dropped")) << log.text().toStdString();
  client->stop();
}

// Restarted at once under its id, killed or stopped: the server's description never changes,
// so the client itself follows its server to the new publisher.
TEST_F(SharingClient, ClientFollowsItsServerPublishedAgain) {
  for (const int sig : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(sig);
    test::LogCapture log;
    const QString id = QStringLiteral("again-%1").arg(sig);
    const auto publish = [&](const char* size) {
      return std::make_unique<test::ChildProcess>(
          bin("framewell-publish"),
          QStringList{"--id", id, "--size", size, "--rate", "60", "--pattern", "quadrants"});
    };
    auto first = publish("32x16");
    ASSERT_TRUE(first->waitForOutput("publishing", 5s));
    auto client = connect(id);
    ASSERT_TRUE(waitForImage(*client));
    first->signal(sig);
    first->wait(5s);
    auto second = publish("48x24");
    ASSERT_TRUE(second->waitForOutput("publishing", 5s));
    std::shared_ptr<SyphonImage> image;
    EXPECT_TRUE(test::waitUntil(
        [&] {
          image = client->newFrameImage();
          return image && image->textureSize() == FrameSize{48, 24};
        },
        5s))
        << log.text().toStdString();
    if (image) {
      EXPECT_EQ(readPixels(*image).front(), 0x0000FFu) << "bottom left of the new publisher's frame";
    }
    EXPECT_EQ(log.count(id + " was published again"), 1) << log.text().toStdString();
    client->stop();
  }
}

// A connection that ends is reported once, naming the publisher's socket, and the client does
// not knock on that publisher again; a new publisher of the id is followed.
TEST_F(SharingClient, EndedConnectionIsReportedAndTheNextPublisherFollowed) {
  test::LogCapture log;
  std::mutex mutex;
  std::vector<sharing::EndedConnection> reports;
  sharing::setEndedConnectionSink([&](const sharing::EndedConnection& ended) {
    std::lock_guard lock(mutex);
    reports.push_back(ended);
  });
  const QByteArray socketPath =
      QFile::encodeName(QString::fromStdString(sharing::sourcesFolderPath()) + "/ended-1.sock");
  auto hostile = std::make_unique<test::ChildProcess>(bin("framewell-test-hostile-publisher"),
                                                      QStringList{"broken-later", "ended-1"});
  ASSERT_TRUE(hostile->waitForOutput("ready", 5s));
  const std::optional<sharing::FileVersion> socket = sharing::socketVersionAt(socketPath);
  ASSERT_TRUE(socket);
  auto client = connect("ended-1");
  ASSERT_TRUE(waitForImage(*client));
  ASSERT_TRUE(hostile->waitForOutput("dropped", 5s));
  ASSERT_TRUE(test::waitUntil(
      [&] {
        std::lock_guard lock(mutex);
        return !reports.empty();
      },
      5s));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].id, "ended-1");
    EXPECT_EQ(reports[0].socket, *socket);
  }
  EXPECT_EQ(log.count("ended-1 dropped: sent a bad frame"), 1) << log.text().toStdString();

  hostile.reset();  // killed; its socket is left behind, and the next publisher replaces it
  test::ChildProcess next(bin("framewell-publish"), {"--id", "ended-1", "--size", "20x10", "--rate", "60"});
  ASSERT_TRUE(next.waitForOutput("publishing", 5s)) << next.standardError().toStdString();
  std::shared_ptr<SyphonImage> image;
  EXPECT_TRUE(test::waitUntil(
      [&] {
        image = client->newFrameImage();
        return image && image->textureSize() == FrameSize{20, 10};
      },
      5s))
      << log.text().toStdString();
  client->stop();
  sharing::setEndedConnectionSink({});
  std::lock_guard lock(mutex);
  EXPECT_EQ(reports.size(), 1u) << "stop() is no ended connection";
}

TEST_F(SharingClient, StopIsPromptWhenThePublisherSaysNothing) {
  test::ChildProcess hostile(bin("framewell-test-hostile-publisher"), {"silent", "silent-1"});
  ASSERT_TRUE(hostile.waitForOutput("ready", 5s));
  auto client = connect("silent-1");
  ASSERT_TRUE(hostile.waitForOutput("accepted", 5s));
  const auto start = std::chrono::steady_clock::now();
  client->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(client->newFrameImage(), nullptr);
  EXPECT_EQ(calls_, 0);
}

TEST_F(SharingClient, ClientMayGoAwayInsideItsOwnHandler) {
  test::ChildProcess publisher(bin("framewell-publish"), {"--id", "inside-1", "--size", "32x32", "--rate",
                                                          "200", "--pattern", "moving"});
  ASSERT_TRUE(publisher.waitForOutput("publishing", 5s));
  std::mutex mutex;
  std::shared_ptr<SyphonClient> holder;
  std::atomic<bool> dropNow{false}, dropped{false};
  std::atomic<bool> droppedOnMainThread{false};
  const int threadsBefore = threadCount();
  {
    std::lock_guard lock(mutex);
    holder = SyphonClient::create(describe("inside-1"), context_, nullptr,
                                  [&](const std::shared_ptr<SyphonClient>&) {
                                    ++calls_;
                                    if (!dropNow) return;
                                    std::lock_guard inner(mutex);
                                    if (holder) {
                                      droppedOnMainThread = QThread::currentThread() == qApp->thread();
                                      holder.reset();  // the handler's own reference is now the last one
                                      dropped = true;
                                    }
                                  });
  }
  std::weak_ptr<SyphonClient> watch;
  {
    std::lock_guard lock(mutex);
    watch = holder;
  }
  // Let it make textures first, so that the client has GL objects to hand back to this thread.
  std::shared_ptr<SyphonImage> image;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        std::shared_ptr<SyphonClient> c;
        {
          std::lock_guard lock(mutex);
          c = holder;
        }
        return calls_ > 0 && c && (image = c->newFrameImage()) != nullptr;
      },
      5s));
  ASSERT_NE(image->textureName(), 0u);
  dropNow = true;
  // Take frames as the application does, so that further frames are reported.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        std::shared_ptr<SyphonClient> c;
        {
          std::lock_guard lock(mutex);
          c = holder;
        }
        if (std::shared_ptr<SyphonImage> next = c ? c->newFrameImage() : nullptr) next->textureName();
        return dropped.load();
      },
      5s));
  EXPECT_TRUE(test::waitUntil([&] { return watch.expired(); }, 5s));
  EXPECT_FALSE(droppedOnMainThread);
  // Once its reader thread is gone, the client has handed its GL objects to the main thread;
  // a call queued after them runs once they are freed.
  EXPECT_TRUE(test::waitUntil([&] { return threadCount() == threadsBefore; }, 5s));
  std::atomic<bool> freed{false};
  QMetaObject::invokeMethod(
      qApp, [&] { freed = true; }, Qt::QueuedConnection);
  EXPECT_TRUE(test::waitUntil([&] { return freed.load(); }, 5s));
  EXPECT_EQ(readTexture(context_, *image).size(), 32u * 32u) << "an image outlives its client";
}

// Each mode of the hostile publisher breaks the protocol in one way; the client must drop it with
// a diagnostic, deliver no bad frame and never crash.
TEST_F(SharingClient, HostilePublishersAreDropped) {
  struct Case {
    const char* mode;
    const char* diagnostic;
    int framesBeforeDrop;
  };
  const Case cases[] = {
      {"wrong-magic", "does not speak the frame-sharing protocol", 0},
      {"wrong-id", "answered with another id", 0},
      {"before-hello", "sent data before its greeting", 0},
      {"huge-message", "exceeds the limit", 0},
      {"garbage", "dropped", 0},
      {"fd-flood", "file descriptor", 0},
      {"not-memfd", "unusable frame memory (not a memory file)", 0},
      {"unsealed-pool", "not sealed", 0},
      {"short-pool", "smaller than announced", 0},
      {"huge-pool", "pool larger than the limit", 0},
      {"frame-too-tall", "frame larger than its slot", 0},
      {"stride-short", "stride shorter than a row", 0},
      {"stride-overflow", "frame larger than its slot", 0},
      {"slot-out", "slot out of range", 0},
      {"bad-format", "unknown pixel format", 0},
      {"slot-reuse", "reused a slot before it was released", 1},
      {"old-sequence", "out of order", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    test::LogCapture log;
    const QString id = QStringLiteral("hostile-%1").arg(c.mode);
    test::ChildProcess hostile(bin("framewell-test-hostile-publisher"), {c.mode, id});
    ASSERT_TRUE(hostile.waitForOutput("ready", 5s)) << hostile.standardError().toStdString();
    calls_ = 0;
    auto client = connect(id);
    EXPECT_TRUE(test::waitUntil([&] { return log.text().contains(id + " dropped"); }, 5s))
        << log.text().toStdString();
    EXPECT_TRUE(log.text().contains(c.diagnostic)) << log.text().toStdString();
    EXPECT_EQ(calls_, c.framesBeforeDrop);
    if (auto image = client->newFrameImage()) {
      EXPECT_EQ(image->textureSize(), (FrameSize{16, 16})) << "only the valid frame before the fault";
    }
    client->stop();
  }
}

TEST_F(SharingClient, PublisherDyingMidFrameOnlyEndsTheConnection) {
  for (const char* mode : {"die-mid-frame", "die-after-frame"}) {
    SCOPED_TRACE(mode);
    test::LogCapture log;
    const QString id = QStringLiteral("dies-%1").arg(mode);
    test::ChildProcess hostile(bin("framewell-test-hostile-publisher"), {mode, id});
    ASSERT_TRUE(hostile.waitForOutput("ready", 5s));
    calls_ = 0;
    auto client = connect(id);
    EXPECT_TRUE(test::waitUntil([&] { return log.text().contains(id + " closed the connection"); }, 5s))
        << log.text().toStdString();
    EXPECT_LE(calls_, 1);
    // The one complete frame may still be taken; it is the green one, never the torn one.
    if (auto image = client->newFrameImage()) {
      for (const std::uint32_t texel : readTexture(context_, *image)) ASSERT_EQ(texel, 0x00FF00u);
    }
    client->stop();
  }
}

TEST_F(SharingClient, FloodOfFramesNeverFloodsTheMainThread) {
  test::ChildProcess hostile(bin("framewell-test-hostile-publisher"), {"flood", "flood-1"});
  ASSERT_TRUE(hostile.waitForOutput("ready", 5s));
  // The application's way: every handler call queues one unit of work on the main thread, and
  // each unit takes the newest frame.
  std::atomic<int> queued{0};
  int maxQueued = 0, units = 0, images = 0;
  std::shared_ptr<SyphonClient> client = SyphonClient::create(
      describe("flood-1"), context_, nullptr, [&](const std::shared_ptr<SyphonClient>& reporting) {
        ++queued;
        QMetaObject::invokeMethod(
            qApp,
            [&, reporting] {
              maxQueued = std::max(maxQueued, queued.load());
              --queued;
              ++units;
              if (reporting->newFrameImage()) ++images;
            },
            Qt::QueuedConnection);
      });
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  ASSERT_TRUE(hostile.waitForOutput("sent", 10s));
  test::waitUntil([&] { return queued == 0; }, 2s);
  const long long sent = hostile.standardOutput().section("sent ", 1).trimmed().toLongLong();
  EXPECT_GT(sent, 100) << "the publisher could keep sending";
  EXPECT_GT(units, 10);
  EXPECT_EQ(images, units) << "every unit found a frame";
  EXPECT_LE(maxQueued, 4) << "units waiting on the main thread stay bounded";
  EXPECT_GT(ticks, 30) << "the main thread kept running its timers";
  client->stop();
}

}  // namespace
}  // namespace fw
