#include "pipeline/FramePipeline.h"

#include "pipeline/SharingSource.h"

#include "tests/support/FakeFrames.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <thread>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace fw {
namespace {

using namespace std::chrono_literals;

QString describeSize(FrameSize s) { return QStringLiteral("%1x%2").arg(s.width).arg(s.height); }

using test::FakeFrameClient;

// Both consumers and the window, as one log of calls in order; sources are fake frame clients
// behind the frame-sharing source.
class Recorder : public FramePreview, public CameraOutput {
 public:
  std::shared_ptr<SyphonClient> makeFrameClient(const std::optional<ServerDescription>& description,
                                                SyphonClient::NewFrameHandler handler) {
    const QString id = !description ? QStringLiteral("(none)")
                       : description->contains(SyphonServerDescriptionUUIDKey)
                           ? description->value(SyphonServerDescriptionUUIDKey).toString()
                           : QStringLiteral("(no id)");
    log << "client " + id;
    if (!makeClients) return nullptr;
    last = std::make_shared<FakeFrameClient>(nullptr, std::move(handler));
    last->name = id;
    last->onStop = [this, id] { log << "stop " + id; };
    return last;
  }
  bool hasFrameServer() const override { return server; }
  void startFrameServer() override {
    log << "start server";
    server = true;
  }
  void stopFrameServer() override {
    log << "stop server";
    server = false;
  }
  void setImage(std::shared_ptr<SyphonImage> image) override {
    log << (image ? "image " + describeSize(image->textureSize()) : QStringLiteral("image null"));
  }
  void setNeedsDisplay(bool) override { log << "display"; }
  void outputFrame(const std::shared_ptr<GLContext>&, std::uint32_t width, std::uint32_t height,
                   const std::shared_ptr<SyphonImage>&, bool, FrameSize size) override {
    log << QStringLiteral("output %1x%2 ").arg(width).arg(height) + describeSize(size);
  }
  void watch(FramePipeline& pipeline) {
    QObject::connect(&pipeline, &FramePipeline::frameSizeChanged, [this](FrameSize size) {
      log << "aspect " + describeSize(size);
      log << "resize";
    });
  }

  QStringList log;
  bool server = false;
  bool makeClients = true;
  std::shared_ptr<FakeFrameClient> last;
};

FramePipelineParts partsFor(Recorder& recorder, ReferenceDateClock clock = timeIntervalSinceReferenceDate) {
  return {.makeSource = frameSharingSources([&recorder](const auto& description, auto handler) {
            return recorder.makeFrameClient(description, std::move(handler));
          }),
          .preview = recorder,
          .camera = recorder,
          .context = nullptr,
          .clock = std::move(clock)};
}

ServerDescription server(const QString& id, const QString& name = QStringLiteral("Main")) {
  return {{SyphonServerDescriptionUUIDKey, id}, {SyphonServerDescriptionNameKey, name}};
}

struct FramePipelineTest : ::testing::Test {
  void SetUp() override { owner.watch(intake); }
  QStringList takeLog() { return std::exchange(owner.log, {}); }
  // The rate window is open from `start` with no frame counted: ten frames half a second later
  // leave it open, the next one 1.25 s after `start` closes it with ceil(11 / 1.25) = 9.
  void expectWindowOpenSince(double start) {
    const std::uint64_t before = intake.FPS();
    now = start + 0.5;
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_EQ(intake.FPS(), before);
    now = start + 1.25;
    frame();
    EXPECT_EQ(intake.FPS(), 9u);
  }
  // The frame client behind the current source.
  FakeFrameClient* currentClient() { return owner.last.get(); }
  // A report of `client` (the current one when null), as its reader thread makes it.
  void report(std::shared_ptr<FakeFrameClient> client = nullptr) {
    if (!client) client = owner.last;
    client->handler(client);
  }
  // A report and the unit of work it queues.
  void frame(std::shared_ptr<FakeFrameClient> client = nullptr) {
    report(std::move(client));
    QCoreApplication::processEvents();
  }

  double now = 1000.0;
  Recorder owner;
  FramePipeline intake{partsFor(owner, [this] { return now; })};
};

TEST_F(FramePipelineTest, ReplacingTheSourceStopsClientThenServerAndStartsBothAnew) {
  intake.setSelectedServerDescriptions(ServerDescriptionList{server("a")});
  EXPECT_EQ(takeLog(), (QStringList{"client a", "start server"}));
  // Frames counted into the old source's window, which stays open.
  now = 1000.5;
  for (int i = 0; i < 5; ++i) frame();
  takeLog();
  intake.setFPS(25);
  intake.setFrameWidth(1280);
  intake.setFrameHeight(720);

  now = 2000.0;
  QSignalSpy fps(&intake, &FramePipeline::FPSChanged);
  intake.setSelectedServerDescriptions(ServerDescriptionList{server("b")});
  EXPECT_EQ(takeLog(), (QStringList{"stop a", "stop server", "client b", "start server"}));
  EXPECT_EQ(intake.FPS(), 0u);
  EXPECT_EQ(fps.count(), 1);
  // The old size stays until the new source's first frame.
  EXPECT_EQ(intake.frameWidth(), 1280u);
  EXPECT_EQ(intake.frameHeight(), 720u);
  EXPECT_EQ(currentClient()->name, "b");
  expectWindowOpenSince(2000.0);
}

TEST_F(FramePipelineTest, SelectionEdgeCases) {
  const ServerDescriptionList first{server("a")};
  intake.setSelectedServerDescriptions(first);
  takeLog();

  // Equal element by element: nothing happens, the stored array is still the first one.
  QSignalSpy selectionChanges(&intake, &FramePipeline::selectedServerDescriptionsChanged);
  const ServerDescriptionList equal{server("a")};
  ASSERT_FALSE(equal.isSharedWith(first));
  intake.setSelectedServerDescriptions(equal);
  EXPECT_TRUE(intake.selectedServerDescriptions()->isSharedWith(first));
  EXPECT_TRUE(takeLog().isEmpty());
  EXPECT_EQ(selectionChanges.count(), 0);

  // Same identifier, new name: the array is replaced, the client kept.
  intake.setFPS(30);
  const ServerDescriptionList renamed{server("a", "Renamed")};
  intake.setSelectedServerDescriptions(renamed);
  EXPECT_TRUE(intake.selectedServerDescriptions()->isSharedWith(renamed));
  EXPECT_TRUE(takeLog().isEmpty());
  EXPECT_EQ(intake.FPS(), 30u);
  EXPECT_EQ(selectionChanges.count(), 1);

  // Two selected: the last one counts.
  intake.setSelectedServerDescriptions(ServerDescriptionList{server("a", "Renamed"), server("b")});
  EXPECT_EQ(takeLog(), (QStringList{"stop a", "stop server", "client b", "start server"}));

  // No identifier: every different selection restarts, also from one without identifier.
  ServerDescription noId{{SyphonServerDescriptionNameKey, "X"}};
  intake.setSelectedServerDescriptions(ServerDescriptionList{noId});
  EXPECT_EQ(takeLog(), (QStringList{"stop b", "stop server", "client (no id)", "start server"}));
  noId.insert(SyphonServerDescriptionNameKey, "Y");
  intake.setSelectedServerDescriptions(ServerDescriptionList{noId});
  EXPECT_EQ(takeLog(), (QStringList{"stop (no id)", "stop server", "client (no id)", "start server"}));

  // Emptied: the client is asked for with no description; a client results, so a server runs.
  intake.setFPS(12);
  intake.setSelectedServerDescriptions(ServerDescriptionList{});
  EXPECT_EQ(takeLog(), (QStringList{"stop (no id)", "stop server", "client (none)", "start server"}));
  EXPECT_EQ(intake.FPS(), 0u);

  // Null is never equal, not even to null; no client results, so the preview is cleared.
  owner.makeClients = false;
  std::weak_ptr<FakeFrameClient> previous = owner.last;
  owner.last.reset();
  intake.setFrameWidth(640);
  intake.setFrameHeight(480);
  intake.setSelectedServerDescriptions(std::nullopt);
  EXPECT_EQ(takeLog(), (QStringList{"stop (none)", "stop server", "client (none)", "image null", "display"}));
  EXPECT_EQ(intake.frameWidth(), 0u);
  EXPECT_EQ(intake.frameHeight(), 0u);
  EXPECT_TRUE(previous.expired()) << "the pipeline holds no source";
  intake.setSelectedServerDescriptions(std::nullopt);
  EXPECT_EQ(takeLog(), (QStringList{"client (none)", "image null", "display"}));
}

TEST_F(FramePipelineTest, FrameRateWindow) {
  const struct {
    std::uint64_t frames;
    double elapsed;
    std::uint64_t fps;
  } cases[] = {{31, 1.02, 31}, {61, 2.03, 31}, {30, 1.001, 30}};
  for (const auto& c : cases) {
    intake.setSelectedServerDescriptions(ServerDescriptionList{server(QString::number(c.frames))});
    const double start = now;
    auto client = owner.last;
    // Only the count matters until the window closes.
    now = start + 0.5;
    for (std::uint64_t i = 1; i < c.frames; ++i) frame(client);
    EXPECT_EQ(intake.FPS(), 0u) << c.frames;
    now = start + c.elapsed;
    frame(client);
    EXPECT_EQ(intake.FPS(), c.fps) << c.frames << " frames in " << c.elapsed;
    expectWindowOpenSince(now);
    now += 10.0;
  }

  // An elapsed time that rounds to exactly 1.0f does not close the window; the next frame does
  // and is counted in it.
  intake.setSelectedServerDescriptions(ServerDescriptionList{server("exact")});
  const double start = now;
  now = start + 1.00000002;
  ASSERT_EQ(static_cast<float>(now - start), 1.0f);
  frame();
  EXPECT_EQ(intake.FPS(), 0u);
  now = start + 1.5;
  frame();
  EXPECT_EQ(intake.FPS(), 2u);  // ceil(2 / 1.5)

  // The wall clock set back restarts the window instead of freezing the measurement.
  now -= 3600.0;
  frame();
  expectWindowOpenSince(now);
}

TEST_F(FramePipelineTest, FrameSizeTracking) {
  intake.setSelectedServerDescriptions(ServerDescriptionList{server("a")});
  auto client = owner.last;
  takeLog();

  frame(client);
  frame(client);
  EXPECT_EQ(takeLog(),
            (QStringList{"aspect 1280x720", "resize", "image 1280x720", "display", "output 1280x720 1280x720",
                         "image 1280x720", "display", "output 1280x720 1280x720"}));

  client->nextSize = FrameSize{1280, 1024};
  frame(client);
  EXPECT_EQ(takeLog(), (QStringList{"aspect 1280x1024", "resize", "image 1280x1024", "display",
                                    "output 1280x1024 1280x1024"}));
  EXPECT_EQ(intake.frameHeight(), 1024u);

  client->nextSize = FrameSize{1920, 1080};
  QSignalSpy widths(&intake, &FramePipeline::frameWidthChanged);
  frame(client);
  frame(client);
  EXPECT_EQ(takeLog().count("resize"), 1);
  EXPECT_EQ(widths.count(), 1);
  EXPECT_EQ(intake.frameWidth(), 1920u);

  // Fractional sizes are truncated for the frame size but passed on whole to the output.
  client->nextSize = FrameSize{640.75, 480.5};
  frame(client);
  EXPECT_EQ(takeLog().last(), "output 640x480 640.75x480.5");
  EXPECT_EQ(intake.frameWidth(), 640u);

  // No image: size 0 x 0, the window falls back, the view gets no image.
  client->nextSize.reset();
  frame(client);
  EXPECT_EQ(takeLog(), (QStringList{"aspect 0x0", "resize", "image null", "display", "output 0x0 0x0"}));
  EXPECT_EQ(intake.frameWidth(), 0u);

  // Sizes no frame can have saturate instead of overflowing, and NaN counts as a change.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  client->nextSize = FrameSize{nan, -5.0};
  frame(client);
  EXPECT_EQ(intake.frameWidth(), 0u);
  EXPECT_EQ(intake.frameHeight(), 0u);
  EXPECT_EQ(takeLog().count("resize"), 1);
  frame(client);
  EXPECT_EQ(takeLog().count("resize"), 1);
  client->nextSize = FrameSize{1e300, 1e20};
  frame(client);
  EXPECT_EQ(intake.frameWidth(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(intake.frameHeight(), std::numeric_limits<std::uint64_t>::max());
  takeLog();

  // Without a frame server the preview still follows, and nothing is output.
  owner.server = false;
  client->nextSize = FrameSize{800, 600};
  frame(client);
  EXPECT_EQ(takeLog(), (QStringList{"aspect 800x600", "resize", "image 800x600", "display"}));
}

TEST_F(FramePipelineTest, EveryReportQueuesOneUnitWithItsOwnClient) {
  intake.setSelectedServerDescriptions(ServerDescriptionList{server("old")});
  auto oldClient = owner.last;
  // Reports of the old client still queued when the user switches.
  std::thread early([&] {
    for (int i = 0; i < 10; ++i) report(oldClient);
  });
  early.join();
  intake.setSelectedServerDescriptions(ServerDescriptionList{server("new")});
  auto newClient = owner.last;
  takeLog();

  // Reports from the new client's own thread.
  std::thread reporter([&] {
    for (int i = 0; i < 40; ++i) report(newClient);
  });
  reporter.join();
  EXPECT_EQ(newClient->imagesTaken + oldClient->imagesTaken, 0);  // nothing runs off the main thread
  ASSERT_TRUE(test::waitUntil([&] { return newClient->imagesTaken + oldClient->imagesTaken == 50; }, 5s));
  QCoreApplication::processEvents();
  EXPECT_EQ(newClient->imagesTaken, 40);
  EXPECT_EQ(oldClient->imagesTaken, 10);
  // The replaced client had nothing to give: only the current one's frames count, 41 in 1.25 s.
  now += 1.25;
  frame();
  EXPECT_EQ(intake.FPS(), 33u);
}

// A unit queued by the replaced client runs after the switch and finds that client stopped: the
// preview, the size and the window stay as they were until the new source's first frame.
TEST_F(FramePipelineTest, AUnitOfTheReplacedClientKeepsPreviewAndSize) {
  intake.setSelectedServerDescriptions(ServerDescriptionList{server("a")});
  auto oldClient = owner.last;
  frame(oldClient);
  report(oldClient);  // still queued at the switch
  intake.setSelectedServerDescriptions(ServerDescriptionList{server("b")});
  auto newClient = owner.last;
  takeLog();

  QCoreApplication::processEvents();
  EXPECT_EQ(oldClient->imagesTaken, 2) << "the unit ran, with the old client";
  EXPECT_TRUE(takeLog().isEmpty());
  EXPECT_EQ(intake.frameWidth(), 1280u);
  EXPECT_EQ(intake.frameHeight(), 720u);

  newClient->nextSize = FrameSize{1280, 720};
  frame(newClient);
  EXPECT_EQ(takeLog(), (QStringList{"image 1280x720", "display", "output 1280x720 1280x720"}));
  // The current client without an image is still a frame of size 0 x 0.
  newClient->nextSize.reset();
  frame(newClient);
  EXPECT_EQ(takeLog(), (QStringList{"aspect 0x0", "resize", "image null", "display", "output 0x0 0x0"}));
  // The replaced client's unit was not counted: 3 frames of the new one in 1.25 s.
  now += 1.25;
  frame(newClient);
  EXPECT_EQ(intake.FPS(), 3u);
}

TEST(FramePipelineLifetime, UnitsQueuedForAGonePipelineAreDropped) {
  Recorder owner;
  auto intake = std::make_unique<FramePipeline>(partsFor(owner));
  intake->setSelectedServerDescriptions(ServerDescriptionList{server("a")});
  auto client = owner.last;
  client->handler(client);
  intake.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(client->imagesTaken, 0);
  // The handler outlives the pipeline without harm.
  client->handler(client);
  QCoreApplication::processEvents();
  EXPECT_EQ(client->imagesTaken, 0);
}

}  // namespace
}  // namespace fw
