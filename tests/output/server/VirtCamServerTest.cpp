// The frame server in a process of its own (framewell-test-server) against real clients: the
// production client, raw sockets that misbehave on purpose, and killed processes.

#include "output/client/FrameProtocolClient.h"
#include "output/protocol/CameraState.h"
#include "output/protocol/FrameProtocol.h"
#include "platform/foundation/Info.h"
#include "platform/ports/ServiceRegistry.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

namespace fw {
namespace {

using namespace std::chrono_literals;
using Kind = FrameProtocolClient::EventKind;

using fw::test::bin;

// The two prepends run in reverse, so the command line begins with "--service <name>" and the
// caller's options follow. Waiting for the start line means that a client connecting next finds
// the service listening. A timeout is recorded with EXPECT, so the caller still gets the process
// and its test goes on.
std::unique_ptr<test::ChildProcess> startServer(const QString& service, QStringList args) {
  args.prepend(service);
  args.prepend("--service");
  auto server = std::make_unique<test::ChildProcess>(bin("framewell-test-server"), args);
  EXPECT_TRUE(server->waitForOutput("SERVER STARTED", 10s)) << server->standardOutput().toStdString();
  return server;
}

int countOf(const QString& haystack, const QString& needle) { return int(haystack.count(needle)); }

// Reads frames on a thread of its own, as a camera would, and checks that none is missing.
class HealthyClient {
 public:
  explicit HealthyClient(const std::string& service) {
    auto opened = FrameProtocolClient::open(service);
    EXPECT_TRUE(opened) << opened.error().message;
    if (opened) client_ = std::move(*opened);
    if (client_) thread_ = std::thread([this] { run(); });
  }
  ~HealthyClient() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int frames() const { return frames_; }
  // Each frame it got was newer than the one before (a client that is behind skips to the
  // newest frame, so numbers may be missing).
  bool inOrder() const { return inOrder_; }
  // The longest time between two frames received.
  std::chrono::milliseconds longestGap() const { return std::chrono::milliseconds(longestGapMs_); }
  bool closed() const { return closed_; }
  bool waitForFrames(int n) {
    const int target = frames_ + n;
    return test::waitUntil([&] { return frames_ >= target || closed_; }, 20s) && !closed_;
  }

 private:
  void run() {
    std::uint64_t last = 0;
    std::chrono::steady_clock::time_point lastAt;
    while (!stop_) {
      const auto e = client_->next(100ms);
      if (e.kind == Kind::Frame) {
        const auto now = std::chrono::steady_clock::now();
        if (last != 0) {
          if (e.frame->timestamp <= last) inOrder_ = false;
          const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastAt).count();
          if (gap > longestGapMs_) longestGapMs_ = gap;
        }
        last = e.frame->timestamp;
        lastAt = now;
        ++frames_;
      } else if (e.kind == Kind::Closed) {
        closed_ = true;
        return;
      }
    }
  }
  std::unique_ptr<FrameProtocolClient> client_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> frames_{0};
  std::atomic<bool> inOrder_{true};
  std::atomic<long long> longestGapMs_{0};
  std::atomic<bool> closed_{false};
};

// The size as given on the command line, the same size as the doubles expected on the wire, and
// the pixel bytes: both sides are truncated to whole pixels of two bytes, so 3.9x2.5 gives 3 * 2 *
// 2 = 12, and 0x5 gives none.
struct FrameCase {
  const char* size;
  double width, height;
  std::size_t pixelBytes;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FrameCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.size; }

class VirtCamFrameContent : public ::testing::TestWithParam<FrameCase> {};

TEST_P(VirtCamFrameContent, SendsTheSizeAsPassedAndTruncatedPixels) {
  // Declared first and so destroyed last, after the client's socket and the server process that
  // run within it.
  test::IsolatedEnvironment env;
  const FrameCase c = GetParam();
  auto server = startServer("org.test.frame", {"--size", c.size, "--interval", "10"});
  UniqueFd fd = test::rawClient("org.test.frame");
  ASSERT_TRUE(fd);
  test::RawMessage m;
  ASSERT_EQ(test::readMessage(fd.get(), m, 10s), test::ReadEnd::Message);
  ASSERT_EQ(m.id, 2u);
  EXPECT_EQ(m.flags, 0u);
  ASSERT_EQ(m.components.size(), 6u);
  EXPECT_EQ(m.components[0].size(), 8u);
  EXPECT_EQ(test::valueOf<double>(m.components[0]), c.width);  // bit for bit as passed
  EXPECT_EQ(test::valueOf<double>(m.components[1]), c.height);
  const auto n = test::valueOf<std::uint64_t>(m.components[2]);
  // The size is asserted before the loop, which indexes the component up to pixelBytes. Pixel byte
  // i is the timestamp plus i, cut to eight bits: with timestamp 300, byte 0 is 44 and byte 212 is
  // 0 again.
  ASSERT_EQ(m.components[3].size(), c.pixelBytes);
  for (std::size_t i = 0; i < c.pixelBytes; ++i) ASSERT_EQ(m.components[3][i], std::uint8_t(n + i)) << i;
  EXPECT_EQ(test::valueOf<std::uint32_t>(m.components[4]), 30000u);
  EXPECT_EQ(test::valueOf<std::uint32_t>(m.components[5]), 1000u);
  EXPECT_EQ(m.components[4].size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, VirtCamFrameContent,
                         ::testing::Values(FrameCase{"3.9x2.5", 3.9, 2.5, 12}, FrameCase{"8x2", 8, 2, 32},
                                           FrameCase{"7x3", 7, 3, 42}, FrameCase{"0x5", 0, 5, 0},
                                           FrameCase{"1280x720", 1280, 720, 1280 * 720 * 2}));

TEST(VirtCamServer, WireBytesFollowTheDocumentedLayout) {
  test::IsolatedEnvironment env;
  auto server = startServer("org.test.golden", {"--size", "3.9x2.5", "--interval", "10"});
  UniqueFd fd = test::rawClient("org.test.golden");
  // One whole frame: 16 bytes of header, 6 lengths of 8 bytes, then the components of 8, 8, 8, 12,
  // 4 and 4 bytes, which makes 16 + 48 + 44 = 108.
  std::vector<std::uint8_t> got(108);
  std::size_t have = 0;
  while (have < got.size()) {
    pollfd p{fd.get(), POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 10000), 0);
    // The stream may hand over a frame in pieces, so the loop goes on until the buffer is full.
    // Asking for no more than what is left keeps bytes of the next frame out of the comparison.
    const ssize_t n = ::recv(fd.get(), got.data() + have, got.size() - have, 0);
    ASSERT_GT(n, 0);
    have += std::size_t(n);
  }
  // docs/frame-protocol.md, written out by hand; the timestamp n also seeds the pixel bytes.
  const std::uint8_t n = got[80];
  // These are the first 80 bytes, 64 of header and lengths and 16 for the two doubles, so the
  // timestamp begins at offset 80. Numbers are little-endian.
  std::vector<std::uint8_t> want = {
      0x46, 0x57, 0x50, 0x4d, 2,    0,    0,    0,    0,  0, 0, 0, 6, 0, 0, 0,  // header
      8,    0,    0,    0,    0,    0,    0,    0,    8,  0, 0, 0, 0, 0, 0, 0,  // lengths
      8,    0,    0,    0,    0,    0,    0,    0,    12, 0, 0, 0, 0, 0, 0, 0,  //
      4,    0,    0,    0,    0,    0,    0,    0,    4,  0, 0, 0, 0, 0, 0, 0,  //
      0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x0f, 0x40,                           // 3.9
      0,    0,    0,    0,    0,    0,    0x04, 0x40,                           // 2.5
  };
  // The timestamp depends on when the client joined, so its eight bytes are taken from the
  // received frame; the pixels are still checked, because they must follow from its lowest byte.
  want.insert(want.end(), got.begin() + 80, got.begin() + 88);  // the timestamp, whatever it is
  for (int i = 0; i < 12; ++i) want.push_back(std::uint8_t(n + i));
  // The two 32-bit values 30000 (0x7530) and 1000 (0x03e8), lowest byte first, as in the frame
  // content test.
  for (std::uint8_t b : {0x30, 0x75, 0, 0, 0xe8, 0x03, 0, 0}) want.push_back(b);
  EXPECT_EQ(got, want);
}

struct LogCase {
  const char* name;
  QStringList args;
  QString expected;  // the whole of standard output; %1 is the service name
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class VirtCamLogLines : public ::testing::TestWithParam<LogCase> {};

// Runs the helper to its end and compares all it printed, so an extra, missing or reordered line
// fails the test too.
TEST_P(VirtCamLogLines, AreWrittenExactly) {
  test::IsolatedEnvironment env;
  const LogCase c = GetParam();
  QStringList args = {"--service", "org.test.log", "--interval", "1"};
  args += c.args;
  // Started directly and not through startServer, which would wait for a start line that the
  // --no-start case does not print.
  test::ChildProcess server(bin("framewell-test-server"), args);
  ASSERT_EQ(server.wait(20s), 0);
  // QString::arg replaces every %1 in the text with the service name. The expected text of
  // NeverStarted has no %1 and comes back unchanged.
  EXPECT_EQ(server.standardOutput(), c.expected.arg("org.test.log"));
}

// These strings stand above the suite that joins them, because namespace-scope objects of one
// source file are initialised in the order in which they appear.
const QString kStart =
    "VirtCamServer: **** ATTEMPT START for %1 ***\n"
    "VirtCamServer: **** SERVER STARTED for %1 ***\n";
const QString kTwoFrames = "test-server: frame 1, clients 0\ntest-server: frame 2, clients 0\n";
const QString kStopAndDealloc =
    "VirtCamServer: **** ATTEMPT STOP *** for %1\n"
    "VirtCamServer: Sending kVirtCam_Disconnect (0 clients)\n"
    "VirtCamServer: Dealloc\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, VirtCamLogLines,
    ::testing::Values(LogCase{"NeverStarted", {"--no-start"}, "VirtCamServer: Dealloc\n"},
                      LogCase{"NoClients", {"--frames", "2"}, kStart + kTwoFrames + kStopAndDealloc},
                      LogCase{"StartedTwice",
                              {"--frames", "2", "--start-twice"},
                              kStart +
                                  "VirtCamServer: **** ATTEMPT START for %1 ***\n"
                                  "VirtCamServer: Server for %1 already exists.... exiting\n" +
                                  kTwoFrames + kStopAndDealloc}),
    [](const auto& p) { return std::string(p.param.name); });

// An unsendable size must cost the frame and nothing else: the skip is logged, the client is still
// counted afterwards, and the process goes on.
TEST(VirtCamServer, FrameSizesNoClientAcceptsAreSkippedAndTheClientsKept) {
  test::IsolatedEnvironment env;
  for (const auto& [size, shown] : {std::pair{"-4x2", "-4 x 2"}, std::pair{"nanx2", "nan x 2"},
                                    std::pair{"2xinf", "2 x inf"}, std::pair{"16385x1", "16385 x 1"}}) {
    auto server = startServer("org.test.badsize", {"--size", size, "--interval", "10"});
    UniqueFd fd = test::rawClient("org.test.badsize");
    EXPECT_TRUE(
        server->waitForOutput(QString("VirtCamServer: Frame of %1 cannot be sent, skipped\n").arg(shown), 5s))
        << server->standardOutput().toStdString();
    EXPECT_TRUE(server->waitForOutput("clients 1\n", 5s));
    test::RawMessage m;
    // At one frame every 10 ms, about ten attempts fall into this wait, and not one byte of them
    // may reach the client.
    EXPECT_EQ(test::readMessage(fd.get(), m, 100ms), test::ReadEnd::Timeout) << size;
    EXPECT_TRUE(server->running());
  }
}

TEST(VirtCamServer, SecondStartKeepsPortAndClients) {
  test::IsolatedEnvironment env;
  // startServer returns on the line of the first start, so the client may connect before or after
  // the second one. It must get its frames either way.
  auto server = startServer("org.test.twice", {"--start-twice"});
  HealthyClient client("org.test.twice");
  EXPECT_TRUE(client.waitForFrames(5));
  EXPECT_TRUE(server->waitForOutput("clients 1", 5s));
}

TEST(VirtCamServer, InvalidIdsAreLoggedAndRegistrationWithoutReplyPortIsIgnored) {
  test::IsolatedEnvironment env;
  auto server = startServer("org.test.ids", {"--interval", "20"});
  UniqueFd fd = test::rawClient("org.test.ids", false);
  ASSERT_TRUE(fd);
  // Ids 2 and 3 are the ones the server itself sends, for frames and for the disconnect; coming
  // from a client they are as invalid as 0 and 7. The connection survives all four, since the test
  // goes on using it.
  for (std::uint32_t id : {0u, 2u, 3u, 7u}) {
    ASSERT_TRUE(test::sendRaw(fd.get(), id, wire::kFlagReplyPort, {{1, 2, 3}}));
    EXPECT_TRUE(
        server->waitForOutput(QString("VirtCamServer: Invalid Mach Port Message ID %1\n").arg(id), 5s))
        << id;
  }
  ASSERT_TRUE(test::sendRaw(fd.get(), 1, 0));  // no reply port
  ASSERT_TRUE(test::sendRaw(fd.get(), 7, 0));  // a marker: once it is logged, id 1 was handled
  // Two, because the loop above already had one id 7 logged. Messages on one connection are
  // handled in order, so the second marker line proves that the id 1 before it has been dealt
  // with.
  ASSERT_TRUE(test::waitUntil([&] { return countOf(server->standardOutput(), "Message ID 7") == 2; }, 5s));
  const int framesSoFar = countOf(server->standardOutput(), "test-server: frame");
  // Lets at least three more frames go out. Had the registration been accepted, their lines would
  // show a client and the frames would arrive on fd.
  ASSERT_TRUE(test::waitUntil(
      [&] { return countOf(server->standardOutput(), "test-server: frame") > framesSoFar + 2; }, 5s));
  const QString out = server->standardOutput();
  EXPECT_FALSE(out.contains("Connection Requested"));
  EXPECT_FALSE(out.contains("clients 1"));
  test::RawMessage m;
  EXPECT_EQ(test::readMessage(fd.get(), m, 200ms), test::ReadEnd::Timeout) << "the server never replies";
}

TEST(VirtCamServer, LinesAPeerCanRepeatAreThrottledAndCounted) {
  test::IsolatedEnvironment env;
  // The interval is an hour, so no frame line can come between the lines that are compared from
  // the start of the output below. The burst of 5 is what makes the counts 1000 - 5 = 995 and 50 -
  // 5 = 45.
  auto server = startServer("org.test.flood",
                            {"--interval", "3600000", "--log-burst", "5", "--log-interval-ms", "2000"});
  // A flood of unknown ids on one connection, and of connections that send garbage.
  UniqueFd fd = test::rawClient("org.test.flood", false);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(test::sendRaw(fd.get(), 7, 0));
  for (int i = 0; i < 50; ++i) {
    // A new connection each time, as a bad header ends the one it came on. Connecting is repeated
    // until it succeeds, so exactly 50 get through.
    UniqueFd garbage;
    while (!(garbage = test::rawClient("org.test.flood", false))) std::this_thread::sleep_for(1ms);
    test::writeAll(garbage.get(), test::rawHeader(0x50545448, 1, 0, {}));
  }
  // The first lines of a kind are written as always; the rest are counted once the interval is
  // over, even though nothing more comes.
  const QString invalid = "VirtCamServer: Invalid Mach Port Message ID 7\n";
  ASSERT_TRUE(server->waitForOutput(
      "VirtCamServer: 995 more \"Invalid Mach Port Message ID\" lines held back (at most 5 every 2 s)\n",
      10s))
      << server->standardOutput().toStdString();
  // The output must begin with the start lines and five full copies of the message, which shows
  // that the burst is written at once and not only summed up.
  EXPECT_TRUE(server->standardOutput().startsWith(kStart.arg("org.test.flood") + invalid.repeated(5)))
      << server->standardOutput().toStdString();
  ASSERT_TRUE(server->waitForOutput(
      "Frame service: 45 more \"closing connection: bad message\" lines held back (at most 5 every 2 s)\n",
      10s, true))
      << server->standardError().toStdString();
  // The summary line reads "Frame service: 45 more ...", so it does not match this text and just
  // the five written lines are counted.
  EXPECT_EQ(countOf(server->standardError(), "Frame service: closing connection"), 5);
  EXPECT_TRUE(server->standardError().contains(": not a port message (bad magic)\n"));
}

// The components of a state message, built by the production encoder. The state is cast without a
// check, so a test can also pass a number that is no known state, such as 9.
std::vector<std::vector<std::uint8_t>> stateParts(std::uint32_t state, std::uint32_t readers,
                                                  const std::string& message = {}) {
  const auto parts = encodeCameraStatus({static_cast<CameraState>(state), readers, message});
  return {parts.begin(), parts.end()};
}

// The failure text is filled in last, so a percent sign followed by a digit in it would not be
// taken for a place marker. A camera counts as silent from its registration until it sends its
// first state.
QString camerasLine(int cameras, int ready, int inUse, int failed, int silent, const QString& failure = {}) {
  return QString("test-server: cameras %1 (ready %2, in use %3, failed %4, silent %5): %6\n")
      .arg(cameras)
      .arg(ready)
      .arg(inUse)
      .arg(failed)
      .arg(silent)
      .arg(failure);
}

TEST(VirtCamServer, KeepsTheLastStateOfEachRegisteredCameraUntilItGoes) {
  test::IsolatedEnvironment env;
  auto server = startServer("org.test.state", {"--interval", "3600000"});
  UniqueFd fd = test::rawClient("org.test.state", false);
  ASSERT_TRUE(fd);
  // Before its registration a state is an id like any unknown one.
  ASSERT_TRUE(test::sendRaw(fd.get(), kVirtCam_State, 0, stateParts(1, 0)));
  EXPECT_TRUE(server->waitForOutput("VirtCamServer: Invalid Mach Port Message ID 4\n", 5s));
  // The rejected state left the connection open but was not remembered: after registering, the
  // camera counts as silent and not as ready.
  ASSERT_TRUE(test::sendRaw(fd.get(), kVirtCam_Connect, wire::kFlagReplyPort));
  EXPECT_TRUE(server->waitForOutput(camerasLine(1, 0, 0, 0, 1), 5s))
      << server->standardOutput().toStdString();

  const std::string advice = "No camera device: run sudo modprobe v4l2loopback card_label=Framewell";
  // The states 1, 2 and 3 are counted as ready, in use and failed. Each step replaces the state
  // before it, so the camera moves from one count to the next while the total stays 1.
  const struct {
    std::vector<std::vector<std::uint8_t>> parts;
    QString line;
  } steps[] = {
      {stateParts(1, kReadersUnknown), camerasLine(1, 1, 0, 0, 0)},
      {stateParts(2, 3), camerasLine(1, 0, 1, 0, 0)},
      {stateParts(3, 0, advice), camerasLine(1, 0, 0, 1, 0, QString::fromStdString(advice))},
  };
  for (const auto& step : steps) {
    // The next state is sent only after this one's line was waited for, so each change is reported
    // by itself.
    ASSERT_TRUE(test::sendRaw(fd.get(), kVirtCam_State, 0, step.parts));
    EXPECT_TRUE(server->waitForOutput(step.line, 5s)) << server->standardOutput().toStdString();
  }
  // A second camera is counted on its own; the first one's state goes with its connection.
  UniqueFd second = test::rawClient("org.test.state");
  // rawClient registers by default, so here the state follows the registration at once. Failed and
  // in use are then counted side by side, and the message of the failed camera is still shown.
  ASSERT_TRUE(test::sendRaw(second.get(), kVirtCam_State, 0, stateParts(2, 1)));
  EXPECT_TRUE(server->waitForOutput(camerasLine(2, 0, 1, 1, 0, QString::fromStdString(advice)), 5s));
  fd.reset();
  EXPECT_TRUE(server->waitForOutput(camerasLine(1, 0, 1, 0, 0), 5s))
      << server->standardOutput().toStdString();
  EXPECT_FALSE(server->standardOutput().contains("Invalid camera state"));
}

// Three kinds of bad state: one component in place of three, a well-formed message with an unknown
// state number, and a text with a line break in it. For each the reason must be logged and the
// connection closed.
TEST(VirtCamServer, AnInvalidStateClosesTheCamerasConnection) {
  test::IsolatedEnvironment env;
  auto server = startServer("org.test.badstate", {"--interval", "3600000"});
  for (const auto& [parts, reason] :
       {std::pair{std::vector<std::vector<std::uint8_t>>{{1, 0, 0, 0}}, "3 components"},
        std::pair{stateParts(9, 0), "unknown camera state 9"},
        std::pair{stateParts(3, 0, "two\nlines"), "not printable"}}) {
    UniqueFd fd = test::rawClient("org.test.badstate");
    ASSERT_TRUE(test::sendRaw(fd.get(), kVirtCam_State, 0, parts));
    EXPECT_TRUE(server->waitForOutput(reason, 5s))
        << server->standardOutput().toStdString() << server->standardError().toStdString();
    test::RawMessage m;
    // No frame is due for an hour, so the first thing to read on this connection is its end.
    EXPECT_EQ(test::readMessage(fd.get(), m, 5s), test::ReadEnd::Eof) << reason;
  }
  EXPECT_EQ(countOf(server->standardOutput(), "VirtCamServer: Invalid camera state from Mach Port "), 3);
  // The last line printed has no camera left, so the three closed ones were also taken out of the
  // counts.
  EXPECT_TRUE(server->standardOutput().endsWith(camerasLine(0, 0, 0, 0, 0)));
  EXPECT_TRUE(server->running());
}

TEST(VirtCamServer, ConnectionRegisteredAgainIsHeldOnceLoggedOnceAndGetsEachFrameOnce) {
  test::IsolatedEnvironment env;
  auto server = startServer("org.test.dup", {"--interval", "10"});
  UniqueFd fd = test::rawClient("org.test.dup");
  // 10,000 registrations more on the same connection, then an unknown id: its line says that
  // the server has read them all.
  std::thread repeat([&] {
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(test::sendRaw(fd.get(), 1, wire::kFlagReplyPort));
    ASSERT_TRUE(test::sendRaw(fd.get(), 7, 0));
  });
  test::RawMessage m;
  std::uint64_t last = 0;
  for (int i = 0; i < 10 || !server->standardOutput().contains("Message ID 7\n"); ++i) {
    ASSERT_EQ(test::readMessage(fd.get(), m, 5s), test::ReadEnd::Message);
    const auto t = test::valueOf<std::uint64_t>(m.components[2]);
    EXPECT_GT(t, last) << "each frame once, in order";
    last = t;
  }
  repeat.join();
  const QString out = server->standardOutput();
  EXPECT_EQ(countOf(out, "Connection Requested"), 1);
  EXPECT_FALSE(out.contains("held back")) << "nothing to throttle";
  EXPECT_TRUE(out.contains("clients 1\n"));
  EXPECT_FALSE(out.contains("clients 2"));
}

// One misbehaving client next to a healthy one. Whatever the misbehaviour, the server keeps
// running (no SIGPIPE, no crash) and the healthy client goes on receiving frames in order.
struct HostileCase {
  const char* name;
  // Does the harm; returns the raw connection so that it stays open while the test watches.
  std::function<UniqueFd(const std::string& service)> act;
  bool serverDropsIt;   // a "Send Message ... FAILED" line is expected
  bool serverClosesIt;  // the server hangs up on it (for protocol violations)
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class VirtCamHostileClient : public ::testing::TestWithParam<HostileCase> {};

TEST_P(VirtCamHostileClient, IsDealtWithAndOthersStillServed) {
  test::IsolatedEnvironment env;
  const HostileCase c = GetParam();
  const std::string service = "org.test.hostile";
  auto server = startServer(QString::fromStdString(service), {"--size", "1280x720", "--interval", "10"});
  HealthyClient healthy(service);
  ASSERT_TRUE(healthy.waitForFrames(3));

  UniqueFd hostile = c.act(service);
  if (c.serverClosesIt) {
    ASSERT_TRUE(hostile);
    test::RawMessage m;
    test::ReadEnd end = test::ReadEnd::Timeout;
    for (int i = 0; i < 100 && end != test::ReadEnd::Eof; ++i)
      end = test::readMessage(hostile.get(), m, 100ms);
    EXPECT_EQ(end, test::ReadEnd::Eof) << "the server should hang up";
  }
  if (c.serverDropsIt) {
    EXPECT_TRUE(server->waitForOutput("FAILED. Remove Client from Server.\n", 10s))
        << server->standardOutput().toStdString();
  }
  ASSERT_TRUE(healthy.waitForFrames(20));
  EXPECT_TRUE(healthy.inOrder());
  EXPECT_TRUE(server->running());
  if (!c.serverDropsIt) {
    EXPECT_FALSE(server->standardOutput().contains("FAILED"));
  }
}

UniqueFd silent(const std::string& s) { return test::rawClient(s, false); }

// Connects without registering, so that the given bytes are the first the server reads on this
// connection.
UniqueFd sendsBytes(const std::string& s, std::vector<std::uint8_t> bytes) {
  UniqueFd fd = test::rawClient(s, false);
  test::writeAll(fd.get(), bytes);
  return fd;
}

// Registers and returns the connection; the harm is that the test then reads nothing from it while
// frames keep coming.
UniqueFd stopsReading(const std::string& s) { return test::rawClient(s); }

UniqueFd closesMidFrame(const std::string& s) {
  UniqueFd fd = test::rawClient(s);
  // Far less than one frame, so the close falls inside the first one however the bytes are split
  // up.
  std::vector<std::uint8_t> part(100000);
  std::size_t got = 0;
  while (got < part.size()) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = ::recv(fd.get(), part.data() + got, part.size() - got, 0);
    if (n <= 0) break;
    got += std::size_t(n);
  }
  return {};  // closed here, in the middle of a 1.8 MB frame
}

// Waiting for the second frame makes sure that the probe is registered and being served. SIGKILL
// leaves it no chance to sign off, so the server learns of it only from the socket that the kernel
// closes. There is no descriptor of our own to return.
UniqueFd killedWhileRegistered(const std::string& s) {
  test::ChildProcess probe(bin("framewell-probe"), {"--service", QString::fromStdString(s)});
  EXPECT_TRUE(probe.waitForOutput("frame 2:", 10s)) << probe.standardOutput().toStdString();
  probe.signal(SIGKILL);
  probe.wait(5s);
  return {};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VirtCamHostileClient,
    ::testing::Values(HostileCase{"ConnectsAndSendsNothing", silent, false, false},
                      HostileCase{"SendsALengthOf4GiB",
                                  [](const std::string& s) {
                                    // Only the header is sent, with no data behind it, so the
                                    // server has to refuse the announced length itself and not
                                    // wait for 4 GiB.
                                    return sendsBytes(s, test::rawHeader(wire::kMagic, 1, 1, {1ull << 32}));
                                  },
                                  false, true},
                      HostileCase{"SendsTooManyComponents",
                                  [](const std::string& s) {
                                    return sendsBytes(s, test::rawHeader(wire::kMagic, 1, 1,
                                                                         std::vector<std::uint64_t>(9, 1)));
                                  },
                                  false, true},
                      HostileCase{"SendsGarbage",
                                  [](const std::string& s) {
                                    const std::string g = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
                                    return sendsBytes(s, {g.begin(), g.end()});
                                  },
                                  false, true},
                      HostileCase{"SendsUnknownFlags",
                                  [](const std::string& s) {
                                    return sendsBytes(s, test::rawHeader(wire::kMagic, 1, 0x80, {}));
                                  },
                                  false, true},
                      HostileCase{"StopsReading", stopsReading, true, false},
                      HostileCase{"ClosesMidFrame", closesMidFrame, true, false},
                      HostileCase{"IsKilledWhileRegistered", killedWhileRegistered, true, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(VirtCamServer, EveryStuckClientIsDroppedOnceAndLeavesTheSet) {
  test::IsolatedEnvironment env;
  auto server = startServer("org.test.stuck", {"--size", "1280x720", "--interval", "10"});
  UniqueFd a = test::rawClient("org.test.stuck");
  UniqueFd b = test::rawClient("org.test.stuck");
  ASSERT_TRUE(
      test::waitUntil([&] { return countOf(server->standardOutput(), "FAILED. Remove Client") == 2; }, 10s));
  // Polled, because the line with the new count may come a little after the second FAILED line.
  ASSERT_TRUE(test::waitUntil([&] { return server->standardOutput().endsWith("clients 0\n"); }, 5s));
  const QString out = server->standardOutput();
  EXPECT_FALSE(out.contains("(exception)"));
  // Each stuck client fails once; after that nothing more is tried on it.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(countOf(server->standardOutput(), "FAILED"), 2);
  // A half-sent frame leaves the stream unusable, so the server has hung up: draining what was
  // queued ends in end of stream.
  for (const UniqueFd* fd : {&a, &b}) {
    std::vector<std::uint8_t> sink(1 << 16);
    // Starts at 1 to enter the loop. A poll that times out leaves n positive and a failed recv
    // makes it -1, so only a real end of stream passes the check below.
    ssize_t n = 1;
    while (n > 0) {
      pollfd p{fd->get(), POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      n = ::recv(fd->get(), sink.data(), sink.size(), 0);
    }
    EXPECT_EQ(n, 0) << "end of stream expected";
  }
}

TEST(VirtCamServer, StuckClientsShareOneDeadlineAndTheOthersBarelyWait) {
  test::IsolatedEnvironment env;
  // Twelve clients that never read, registered together with a healthy one before the first
  // frame: one after another they would hold a broadcast for 12 x 0.25 s; together they cost
  // one deadline, once.
  constexpr int kStuck = 12;
  auto server =
      startServer("org.test.shared", {"--size", "1280x720", "--interval", "10", "--wait-for-clients", "13"});
  HealthyClient healthy("org.test.shared");
  std::vector<UniqueFd> stuck;
  for (int i = 0; i < kStuck; ++i) stuck.push_back(test::rawClient("org.test.shared"));
  ASSERT_TRUE(healthy.waitForFrames(30)) << server->standardOutput().toStdString();
  EXPECT_TRUE(healthy.inOrder());
  EXPECT_LT(healthy.longestGap(), 1500ms) << "one deadline is 250 ms; twelve in a row would be 3 s";
  EXPECT_EQ(countOf(server->standardOutput(), "FAILED. Remove Client from Server.\n"), kStuck);
  EXPECT_TRUE(server->standardOutput().endsWith("clients 1\n"));
}

TEST(VirtCamServer, ClientsThatReadSlowlyDoNotSlowTheOthers) {
  test::IsolatedEnvironment env;
  // 30 frames a second of 1280x720, numbered by the server's clock, so that a frame the server
  // could not send in time leaves a gap in the numbers. Three cameras read each frame whole and
  // then pause for 0.2 s: never long enough to be dropped, but each holds a frame for the
  // whole pause.
  const std::string service = "org.test.slow";
  auto server = startServer(QString::fromStdString(service),
                            {"--size", "1280x720", "--interval", "33", "--number-by-clock"});
  std::atomic<bool> stop{false};
  std::atomic<int> slowFrames{0};
  struct Joined : std::vector<std::thread> {
    std::atomic<bool>& stop;
    explicit Joined(std::atomic<bool>& s) : stop(s) {}
    ~Joined() {
      stop = true;
      for (std::thread& t : *this) t.join();
    }
  } slow(stop);
  for (int i = 0; i < 3; ++i) {
    slow.emplace_back([&] {
      UniqueFd fd = test::rawClient(service);
      test::RawMessage m;
      while (!stop && test::readMessage(fd.get(), m, 1s) != test::ReadEnd::Eof) {
        if (m.id != kVirtCam_Frame) continue;
        ++slowFrames;
        std::this_thread::sleep_for(200ms);
      }
    });
  }
  auto opened = FrameProtocolClient::open(service);
  ASSERT_TRUE(opened) << opened.error().message;
  std::unique_ptr<FrameProtocolClient> healthy = std::move(*opened);
  ASSERT_TRUE(test::waitUntil([&] { return slowFrames >= 6; }, 20s))
      << server->standardOutput().toStdString();

  // 90 frames' worth of numbers from here on: the healthy camera gets nearly all of them (a
  // broadcast that waited for the slow ones would let through about one in six).
  std::uint64_t from = 0;
  std::set<std::uint64_t> received;
  constexpr std::uint64_t kSpan = 90;
  while (from == 0 || received.empty() || *received.rbegin() < from + kSpan) {
    const auto e = healthy->next(5s);
    ASSERT_NE(e.kind, Kind::Closed) << e.error;
    ASSERT_NE(e.kind, Kind::Timeout) << "no frame for 5 s";
    if (e.kind != Kind::Frame) continue;
    if (from == 0) {
      from = e.frame->timestamp;
      continue;
    }
    received.insert(e.frame->timestamp);
  }
  const auto inSpan =
      std::count_if(received.begin(), received.end(), [&](std::uint64_t n) { return n <= from + kSpan; });
  EXPECT_GE(inSpan, 80) << inSpan << " of " << kSpan << " frames";
  EXPECT_FALSE(server->standardOutput().contains("FAILED")) << "no slow camera missed its deadline";
}

// Counts the entries of /proc/<pid>/fd. QDir leaves out sockets and other special files unless
// QDir::System is given. A directory that cannot be read counts as 0, which is why the caller
// asserts a baseline above 0.
int openDescriptors(pid_t pid) {
  const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
  return int(fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

TEST(VirtCamServer, ConnectionsThatCloseAreClosedAtOnceWhileNoFramesFlow) {
  test::IsolatedEnvironment env;
  // No frame in the test's lifetime: nothing but the closing itself can free the descriptors.
  auto server = startServer("org.test.cycles", {"--interval", "3600000"});
  const int baseline = openDescriptors(server->pid());
  ASSERT_GT(baseline, 0);
  // Two in three register: more closed clients than the server keeps for its next broadcast.
  constexpr int kCycles = 420;
  // Holds the 140 connections with i % 3 == 1, which have ended their sending side only. The other
  // 280 are closed at the end of their round, when fd goes out of scope.
  std::vector<UniqueFd> halfClosed;
  for (int i = 0; i < kCycles; ++i) {
    UniqueFd fd;
    // The listening queue is short; wait while it is full.
    while (!(fd = test::rawClient("org.test.cycles", i % 3 != 0))) std::this_thread::sleep_for(1ms);
    // Some first end only their sending side, which leaves the server's end open for reading.
    if (i % 3 == 1) {
      ::shutdown(fd.get(), SHUT_WR);
      halfClosed.push_back(std::move(fd));
    }
  }
  // Gives the server time to see the end of input on the half-closed connections first, so that
  // their full close comes as a separate, later event.
  std::this_thread::sleep_for(100ms);
  halfClosed.clear();
  // Registered or not, every one of them is gone from the server soon after it closed.
  EXPECT_TRUE(test::waitUntil([&] { return openDescriptors(server->pid()) <= baseline + 2; }, 10s))
      << openDescriptors(server->pid()) << " descriptors open, " << baseline << " at the start";
  // Closed registered clients wait for the next broadcast to drop them, but only so many.
  EXPECT_TRUE(server->waitForOutput("FAILED. Remove Client from Server.\n", 5s));
  EXPECT_TRUE(server->running());
}

// Processor time the process has used so far (user and system).
std::chrono::milliseconds cpuTime(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return {};
  // The text is cut two characters after the last parenthesis, so index 0 is the process state,
  // the third field of the file. User and system time, fields 14 and 15, are then at 11 and 12.
  const QByteArray text = stat.readAll();
  // Fields after the command name, which is in parentheses and may hold spaces.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  const long ticks = ::sysconf(_SC_CLK_TCK);
  // The times are in clock ticks: at 100 ticks per second, 20 + 5 ticks are 25 * 1000 / 100 = 250
  // ms. A missing field counts as 0.
  return std::chrono::milliseconds((fields.value(11).toLongLong() + fields.value(12).toLongLong()) * 1000 /
                                   ticks);
}

TEST(VirtCamServer, AtTheDescriptorLimitItWaitsInsteadOfSpinningAndRecovers) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP()
      << "the sanitizers' runtime opens a pipe to probe memory, so at the descriptor limit it misreports "
         "valid objects and stops the server; run this test in the normal build";
#endif
  test::IsolatedEnvironment env;
  // A server allowed few descriptors, and more connections than it can take.
  auto server = std::make_unique<test::ChildProcess>(
      "/usr/bin/prlimit", QStringList{"--nofile=40:40", bin("framewell-test-server"), "--service",
                                      "org.test.limit", "--interval", "3600000"});
  // prlimit sets the limit and then replaces itself with the server, so the process id used below
  // is that of the server.
  ASSERT_TRUE(server->waitForOutput("SERVER STARTED", 10s)) << server->standardError().toStdString();
  std::vector<UniqueFd> flood;
  for (int i = 0; i < 60; ++i) {
    UniqueFd fd;
    // The tries are bounded here, unlike in the other tests: a server at its limit stops
    // accepting, and waiting for it without end would hang. A connection that does not get in is
    // left out.
    for (int tries = 0; tries < 100 && !(fd = test::rawClient("org.test.limit", false)); ++tries) {
      std::this_thread::sleep_for(1ms);
    }
    if (fd) flood.push_back(std::move(fd));
  }
  ASSERT_TRUE(server->waitForOutput("accept failed: Too many open files", 5s, true))
      << server->standardError().toStdString();
  const auto before = cpuTime(server->pid());
  std::this_thread::sleep_for(1s);
  // A loop that retried accept without a pause would use close to 1000 ms of processor time in
  // this second.
  EXPECT_LT(cpuTime(server->pid()) - before, 300ms) << "the server spins while it cannot accept";
  // Once the flood is gone, a camera gets in again.
  flood.clear();
  HealthyClient camera("org.test.limit");
  // Waits for the registration and not for a frame, as the interval of this server is an hour.
  EXPECT_TRUE(
      test::waitUntil([&] { return server->standardOutput().contains("Connection Requested"); }, 10s));
}

TEST(VirtCamServer, IdleConnectionsNeitherLockOutACameraNorStayForever) {
  test::IsolatedEnvironment env;
  auto server = startServer("org.test.idle", {"--interval", "20", "--pending-timeout-ms", "1500"});
  // More idle connections than the server takes at once.
  std::vector<UniqueFd> idle;
  for (int i = 0; i < 300; ++i) {
    UniqueFd fd;
    while (!(fd = test::rawClient("org.test.idle", false))) std::this_thread::sleep_for(1ms);
    idle.push_back(std::move(fd));
  }
  // A camera that comes now still gets in and is served.
  HealthyClient camera("org.test.idle");
  EXPECT_TRUE(camera.waitForFrames(10)) << server->standardOutput().toStdString();
  // The idle ones are closed once their time to register is over; the camera stays.
  for (const UniqueFd& fd : idle) {
    test::RawMessage m;
    EXPECT_EQ(test::readMessage(fd.get(), m, 10s), test::ReadEnd::Eof);
  }
  EXPECT_TRUE(camera.waitForFrames(10));
  EXPECT_TRUE(camera.inOrder());
}

TEST(VirtCamServer, AClientThatEndsItsSendingSideKeepsReceiving) {
  test::IsolatedEnvironment env;
  auto server = startServer("org.test.halfclose", {"--interval", "10"});
  UniqueFd fd = test::rawClient("org.test.halfclose");
  ASSERT_TRUE(fd);
  // The server now reads an end of input from a client that still wants frames, and must not take
  // it for one that has gone.
  ASSERT_EQ(::shutdown(fd.get(), SHUT_WR), 0);
  test::RawMessage m;
  // Twenty frames take about 200 ms, which goes well past the moment at which the server sees the
  // end of input.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(test::readMessage(fd.get(), m, 5s), test::ReadEnd::Message) << i;
    EXPECT_EQ(m.id, 2u);
  }
  EXPECT_FALSE(server->standardOutput().contains("FAILED"));
}

TEST(VirtCamServer, NameHeldByAnotherLiveProcessFailsToStartAndFramesGoNowhere) {
  test::IsolatedEnvironment env;
  auto holder = startServer("org.test.held", {"--interval", "10"});
  HealthyClient client("org.test.held");
  test::ChildProcess second(bin("framewell-test-server"),
                            {"--service", "org.test.held", "--frames", "5", "--interval", "5"});
  ASSERT_EQ(second.wait(10s), 0);
  const QString out = second.standardOutput();
  EXPECT_TRUE(
      out.contains("VirtCamServer: NSMachBootstrapServer Failed to Create Port for org.test.held!\n"));
  EXPECT_FALSE(out.contains("SERVER STARTED"));
  EXPECT_TRUE(out.contains("test-server: frame 5, clients 0\n"));
  EXPECT_TRUE(second.standardError().contains("held by another process"))
      << second.standardError().toStdString();
  EXPECT_TRUE(client.waitForFrames(5));
  EXPECT_TRUE(client.inOrder());
}

TEST(VirtCamServer, AQuittingServerRemovesOnlyTheFilesItMade) {
  test::IsolatedEnvironment env;
  const std::string service = "org.test.successor";
  const std::string path = *ports::servicePath(service, true);
  // The first server does not look for its files, so that the second one can take the name
  // after they are removed.
  auto first = startServer(QString::fromStdString(service), {"--socket-check-ms", "0"});
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::unlink((path + ".lock").c_str()), 0);
  auto second = startServer(QString::fromStdString(service), {"--interval", "10"});
  first->signal(SIGTERM);
  ASSERT_EQ(first->wait(10s), 0);
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << "the second server's socket is still there";
  EXPECT_EQ(::lstat((path + ".lock").c_str(), &st), 0) << "and so is its lock";
  HealthyClient client(service);
  EXPECT_TRUE(client.waitForFrames(3));
}

TEST(VirtCamServer, ARemovedSocketIsMadeAgainAndKeepsTheNameHeld) {
  test::IsolatedEnvironment env;
  const std::string service = "org.test.removed";
  const std::string path = *ports::servicePath(service, true);
  auto server = startServer(QString::fromStdString(service), {"--interval", "10", "--socket-check-ms", "50"});
  struct stat st {};
  for (const bool withLock : {false, true}) {
    SCOPED_TRACE(withLock ? "socket and lock removed" : "socket removed");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    if (withLock) {
      ASSERT_EQ(::unlink((path + ".lock").c_str()), 0);
    }
    ASSERT_TRUE(test::waitUntil([&] { return ::lstat(path.c_str(), &st) == 0; }, 10s));
    HealthyClient client(service);
    EXPECT_TRUE(client.waitForFrames(3));
    // Still held: another server cannot take the name.
    test::ChildProcess other(bin("framewell-test-server"), {"--service", QString::fromStdString(service),
                                                            "--frames", "1", "--interval", "5"});
    ASSERT_EQ(other.wait(10s), 0);
    EXPECT_TRUE(other.standardError().contains("held by another process"))
        << other.standardError().toStdString();
  }
}

TEST(VirtCamServer, StopThenDestructionEveryClientReceivesDisconnectBeforeThePortCloses) {
  test::IsolatedEnvironment env;
  // The helper stops once three clients are registered and three more frames went out.
  test::ChildProcess stopping(bin("framewell-test-server"), {"--service", "org.test.stop", "--size", "64x48",
                                                             "--interval", "20", "--stop-at-clients", "3"});
  ASSERT_TRUE(stopping.waitForOutput("SERVER STARTED", 10s));
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(test::rawClient("org.test.stop"));
  for (auto& fd : clients) {
    test::RawMessage m;
    int frames = 0;
    test::ReadEnd end;
    // Skips the frames, however many came before the stop. The bound ends the loop if the server
    // never stops, and the id check below then fails.
    while ((end = test::readMessage(fd.get(), m, 10s)) == test::ReadEnd::Message && m.id == 2 &&
           frames < 1000) {
      ++frames;
    }
    ASSERT_EQ(end, test::ReadEnd::Message);
    EXPECT_EQ(m.id, 3u);
    EXPECT_TRUE(m.components.empty());
    EXPECT_EQ(test::readMessage(fd.get(), m, 10s), test::ReadEnd::Eof);
  }
  EXPECT_EQ(stopping.wait(10s), 0);
  // The two lines must follow each other directly: all three clients are still counted when the
  // disconnect goes out, and the destruction adds no second stop.
  EXPECT_TRUE(stopping.standardOutput().contains(
      "Sending kVirtCam_Disconnect (3 clients)\nVirtCamServer: Dealloc\n"));
}

TEST(VirtCamServer, FacadeStartsSendsAndStops) {
  test::IsolatedEnvironment env;
  // The facade serves the plug-in service name of the information table.
  const std::string service =
      Info::fromFile(FRAMEWELL_BUILD_DATADIR "/Info.ini").pluginServiceName().toStdString();
  ASSERT_FALSE(service.empty());
  // No --service is given, so the name in the start line has to come from the information table.
  test::ChildProcess server(bin("framewell-test-server"), {"--facade", "--interval", "20", "--frames", "30"});
  ASSERT_TRUE(server.waitForOutput("SERVER STARTED for " + QString::fromStdString(service), 10s));
  auto opened = FrameProtocolClient::open(service);
  ASSERT_TRUE(opened) << opened.error().message;
  std::unique_ptr<FrameProtocolClient> client = std::move(*opened);
  int frames = 0;
  FrameProtocolClient::Event e;
  while ((e = client->next(10s)).kind == Kind::Frame) ++frames;
  // The helper sends 30 frames without waiting for the client, which joins after the start, so
  // just one or more can be expected. The loop ends on the first other event, so a timeout or a
  // plain close fails the check for Disconnect.
  EXPECT_GT(frames, 0);
  EXPECT_EQ(e.kind, Kind::Disconnect);
  EXPECT_EQ(server.wait(10s), 0);
  EXPECT_TRUE(server.standardOutput().endsWith("VirtCamServer: Dealloc\n"));
}

}  // namespace
}  // namespace fw
