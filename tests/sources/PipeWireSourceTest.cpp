/*
 * Runs the PipeWire node list and stream source against real gst-launch-1.0 producers on a private
 * bus and daemon. The fixture starts the bus, then the daemon, then the list, whose callbacks
 * record each node in a mutex-guarded log. A test starts a producer, polls that log for its
 * description, and passes the node's serial to a stream source, whose frames and problems land in
 * a FrameCollector. Where GStreamer, the bus or the daemon is unavailable, the fixture skips its
 * tests. The last two tests need none of these and run without the fixture.
 */
#include "sources/pipewire/PipeWireNodes.h"
#include "sources/pipewire/PipeWireStreamSource.h"

#include "tests/sources/FrameCollector.h"
#include "tests/sources/PrivateDesktop.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <mutex>

namespace fw {
namespace {

using namespace std::chrono_literals;

// The seven bars of GStreamer's SMPTE pattern, left to right, in its RGB formats.
constexpr unsigned kBars[7] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF};

// A producer on the graph as another program would be: GStreamer's PipeWire sink offering the
// SMPTE bars in `format` as a node described `description`.
QStringList barsProducer(const QString& format, const QString& description) {
  // The description goes unquoted into a comma-separated property list, so it must hold no commas
  // or spaces; "Bars-NV12" is fine.
  return {"-q",
          "videotestsrc",
          "pattern=smpte",
          "is-live=true",
          "!",
          QStringLiteral("video/x-raw,format=%1,width=320,height=240,framerate=30/1").arg(format),
          "!",
          "pipewiresink",
          "mode=provide",
          "stream-properties=p,node.description=" + description};
}

const QString kGstLaunch = "/usr/bin/gst-launch-1.0";

// Keeps what a node list announces.
struct Announcements {
  // Guards both vectors, which the list's callbacks fill while the test polls them. Entries are
  // only added, so a node that has gone can still be found in appeared.
  std::mutex mutex;
  std::vector<PipeWireNode> appeared;
  std::vector<std::uint32_t> vanished;
  std::optional<PipeWireNode> find(const std::string& name) {
    std::lock_guard lock(mutex);
    // Searches from the newest entry, so a repeated announcement of a name wins over an earlier,
    // less complete one. The result is a copy and stays valid after the lock is released.
    for (auto it = appeared.rbegin(); it != appeared.rend(); ++it)
      if (it->name == name) return *it;
    return std::nullopt;
  }
  bool hasVanished(std::uint32_t id) {
    std::lock_guard lock(mutex);
    return std::find(vanished.begin(), vanished.end(), id) != vanished.end();
  }
};

class PipeWireSource : public ::testing::Test {
 protected:
  // Each skip returns at once, leaving the later members empty. The bus and daemon are started
  // only after the GStreamer checks pass, and the list last, since it needs the daemon to connect
  // to.
  void SetUp() override {
    if (!QFileInfo::exists("/usr/bin/gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is not installed";
    test::ChildProcess inspect("/usr/bin/gst-inspect-1.0", {"pipewiresink"});
    if (inspect.wait(30s) != 0) GTEST_SKIP() << "GStreamer has no pipewiresink (gstreamer1.0-pipewire)";
    bus_.emplace(env_);
    if (!bus_->ready()) GTEST_SKIP() << bus_->whyNot().toStdString();
    pipewire_.emplace(env_);
    if (!pipewire_->ready()) GTEST_SKIP() << pipewire_->whyNot().toStdString();
    list_ = makePipeWireNodeList({[this](const PipeWireNode& node) {
                                    std::lock_guard lock(seen_.mutex);
                                    seen_.appeared.push_back(node);
                                  },
                                  [this](std::uint32_t id) {
                                    std::lock_guard lock(seen_.mutex);
                                    seen_.vanished.push_back(id);
                                  },
                                  {}});
    ASSERT_TRUE(list_->start());
  }
  void TearDown() override {
    // TearDown runs even when SetUp skipped, and list_ is then still null.
    if (list_) list_->stop();
  }

  // The node named `name` once the list has announced it with its application.
  std::optional<PipeWireNode> waitForNode(const std::string& name) {
    std::optional<PipeWireNode> node;
    test::waitUntil(
        [&] {
          // Every poll overwrites node, so on timeout the caller gets the last lookup: nullopt if
          // the name was never seen, or a node with an empty appName if only the application was
          // missing.
          node = seen_.find(name);
          return node && !node->appName.empty();
        },
        20s);
    return node;
  }

  // Members are destroyed in reverse order: the list goes before seen_, which its callbacks write
  // to, and before the daemon and bus it was started on. Keep this order.
  test::IsolatedEnvironment env_;
  std::optional<test::PrivateBus> bus_;
  std::optional<test::PrivatePipeWire> pipewire_;
  Announcements seen_;
  std::unique_ptr<PipeWireNodeList> list_;
};

TEST_F(PipeWireSource, ListsAProducerByItsDescriptionAndReadsItsBarsInEveryFormat) {
  // Our own camera's node is a Video/Source too, and never listed.
  test::ChildProcess camera(
      kGstLaunch, {"-q", "videotestsrc", "is-live=true", "!", "video/x-raw,width=64,height=64", "!",
                   "pipewiresink", "mode=provide", "stream-properties=p,node.name=framewell-camera"});

  for (const QString format : {"BGRx", "BGRA", "RGBx", "RGBA", "YUY2", "UYVY", "NV12", "I420"}) {
    SCOPED_TRACE(format.toStdString());
    // The log keeps nodes of earlier rounds, so each format needs its own description, or the
    // lookup could return the previous producer's node.
    const std::string description = "Bars-" + format.toStdString();
    test::ChildProcess producer(kGstLaunch, barsProducer(format, QString::fromStdString(description)));
    const auto node = waitForNode(description);
    ASSERT_TRUE(node) << producer.standardError().toStdString();
    EXPECT_EQ(node->appName, "gst-launch-1.0");
    EXPECT_EQ(node->mediaClass, "Stream/Output/Video");
    EXPECT_NE(node->serial, 0u);

    // Declared before the source because the handlers hold this collector's address; the source is
    // then destroyed first.
    test::FrameCollector frames;
    PipeWireStreamSettings settings;
    // The serial is used rather than the id because PipeWire can give a freed id to a new object.
    settings.targetObject = std::to_string(node->serial);
    auto source = makePipeWireStreamSource(std::move(settings), frames.handlers());
    ASSERT_TRUE(source->start());
    std::shared_ptr<const VideoFrame> frame;
    test::waitUntil([&] { return (frame = frames.last()) || test::gstreamerCrashed(producer); }, 20s);
    // A producer crash counts only if no frame arrived. The skip leaves the whole test, so the
    // remaining formats are not tried.
    if (!frame && test::gstreamerCrashed(producer)) GTEST_SKIP() << test::kPipeWireSinkCrash;
    ASSERT_TRUE(frame) << frames.problems() << pipewire_->graph().toStdString();
    EXPECT_EQ(frame->width, 320);
    EXPECT_EQ(frame->height, 240);
    EXPECT_GE(frame->stride, 320u * 4);
    EXPECT_GT(frame->timestamp, 0u);
    // Y'CbCr formats round-trip through 8-bit values: a few steps of difference.
    const int tolerance =
        format.startsWith('Y') || format.startsWith('U') || format.startsWith('N') || format.startsWith('I')
            ? 6
            : 0;
    for (int bar = 0; bar < 7; ++bar) {
      // The middle of each bar, away from blurred edges: bar 0 gives 320 * 1 / 14 = 22, bar 6
      // gives 320 * 13 / 14 = 297. Row 40 lies in the upper part of the pattern, where the seven
      // bars are.
      const int x = 320 * (2 * bar + 1) / 14;
      EXPECT_TRUE(test::near(test::rgbAt(*frame, x, 40), kBars[bar], tolerance))
          << "bar " << bar << ": got " << std::hex << test::rgbAt(*frame, x, 40) << " want " << kBars[bar];
    }
    source->stop();
  }
  for (const PipeWireNode& node : list_->nodes()) EXPECT_NE(node.nodeName, "framewell-camera");
  EXPECT_FALSE(seen_.find("framewell-camera")) << "our own camera is listed";
}

TEST_F(PipeWireSource, AProducerThatGoesAwayVanishesAndEndsTheSource) {
  // Optional, so that the producer can be ended in mid-test while the source and list live on.
  std::optional<test::ChildProcess> producer;
  producer.emplace(kGstLaunch, barsProducer("BGRx", "Bars"));
  const auto node = waitForNode("Bars");
  ASSERT_TRUE(node);

  test::FrameCollector frames;
  PipeWireStreamSettings settings;
  settings.targetObject = std::to_string(node->serial);
  auto source = makePipeWireStreamSource(std::move(settings), frames.handlers());
  ASSERT_TRUE(source->start());
  test::waitUntil([&] { return frames.last() || test::gstreamerCrashed(*producer); }, 20s);
  if (!frames.last() && test::gstreamerCrashed(*producer)) GTEST_SKIP() << test::kPipeWireSinkCrash;
  ASSERT_TRUE(frames.last()) << frames.problems();

  producer->signal(SIGTERM);
  producer.reset();
  EXPECT_TRUE(test::waitUntil([&] { return seen_.hasVanished(node->id); }, 20s));
  EXPECT_TRUE(test::waitUntil([&] { return !frames.problems().empty(); }, 20s));
  // The collector joins problems with line breaks, so equality also shows that none but this one
  // was reported so far.
  EXPECT_EQ(frames.problems(), "the stream's PipeWire node went away");
  for (const PipeWireNode& n : list_->nodes()) EXPECT_NE(n.id, node->id);
}

TEST_F(PipeWireSource, AProducerOfFormatsWeDoNotReadIsOneSentence) {
  test::ChildProcess producer(kGstLaunch, barsProducer("ABGR64_LE", "Deep"));
  const auto node = waitForNode("Deep");
  ASSERT_TRUE(node);
  test::FrameCollector frames;
  PipeWireStreamSettings settings;
  settings.targetObject = std::to_string(node->serial);
  auto source = makePipeWireStreamSource(std::move(settings), frames.handlers());
  // Starting succeeds even here; the format mismatch arrives later through the problem handler.
  ASSERT_TRUE(source->start());
  ASSERT_TRUE(frames.waitForProblem(20s)) << pipewire_->graph().toStdString();
  EXPECT_EQ(frames.problems(),
            "the stream offers no picture format Framewell reads (it reads BGRx, BGRA, RGBx, RGBA, YUY2, "
            "UYVY, NV12 "
            "and I420)");
  EXPECT_EQ(frames.count(), 0u);
}

TEST(PipeWireSourceAlone, SaysSoWhenNoDaemonRuns) {
  test::IsolatedEnvironment env;  // a runtime folder with no PipeWire socket in it
  test::FrameCollector frames;
  auto list = makePipeWireNodeList({});
  const Status listed = list->start();
  ASSERT_FALSE(listed);
  // Only part of the message is compared, so text around it may vary.
  EXPECT_NE(listed.error().message.find("no PipeWire daemon to connect to"), std::string::npos)
      << listed.error().message;
  auto source = makePipeWireStreamSource({}, frames.handlers());
  EXPECT_FALSE(source->start());
}

TEST(PipeWireNodeName, FollowsDescriptionThenNickThenName) {
  struct Case {
    const char* description;
    const char* nick;
    const char* name;
    const char* want;
  };
  // Each row blanks one more field to reach the next fallback; with all three empty the result is
  // empty, not a placeholder.
  for (const Case& c : {Case{"Bars", "nick", "node", "Bars"}, Case{"", "nick", "node", "nick"},
                        Case{"", "", "node", "node"}, Case{"", "", "", ""}})
    EXPECT_EQ(pipeWireNodeDisplayName(c.description, c.nick, c.name), c.want);
}

}  // namespace
}  // namespace fw
