/*
 * Runs the camera's loop on its own thread against scripted frame servers and outputs that record
 * what they are given, then checks pictures, log lines and reported states. A test queues lists of
 * events; each successful connection takes the next list and replays it, and connecting fails
 * while none is queued. Frames pass through the camera into the recording outputs, where the tests
 * read single bytes of the converted pictures. Two mutexes guard the shared data: the script's
 * covers connections and sent states, the rig's covers pictures, log and output state. The status
 * functions are also tested directly, without a thread.
 */
#include "plugin/Camera.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

namespace fw {
namespace {

using namespace std::chrono_literals;
using Kind = FrameProtocolClient::EventKind;

// What the fake servers do, shared between the test and the camera's thread.
struct SentState {
  CameraState state;
  std::uint32_t readers;
  std::string message;
  int connection;  // which registration it went to, from 1
};

// Everything here is reached from both the test's and the camera's thread, so it is read and
// changed under `mutex`.
struct Script {
  std::mutex mutex;
  // One queue of events per connection, handed out in order; connecting fails while empty.
  std::deque<std::deque<std::pair<Kind, ReceivedFrame>>> connections;
  // Counts failed tries too, while `registrations` counts the ones that got a client.
  int attempts = 0;
  int registrations = 0;
  std::vector<std::chrono::steady_clock::time_point> attemptTimes;
  std::vector<SentState> states;
};

class ScriptedClient final : public FrameProtocolClient {
 public:
  // The client owns its events from here on, so servers queued later do not change this
  // connection.
  ScriptedClient(Script& script, std::deque<std::pair<Kind, ReceivedFrame>> events, int connection)
      : script_(script), events_(std::move(events)), connection_(connection) {}
  Status sendState(const CameraStatus& status) override {
    std::lock_guard lock(script_.mutex);
    // Recorded with the connection's number, so a test can tell which server was told what.
    script_.states.push_back({status.state, status.readers, status.message, connection_});
    return {};
  }
  Event next(std::chrono::milliseconds timeout) override {
    {
      std::lock_guard lock(script_.mutex);
      if (!events_.empty()) {
        // The event is moved into a member because the returned Event points at its frame. That
        // pointer holds until the next call that takes an event.
        current_ = std::move(events_.front());
        events_.pop_front();
        Event e;
        e.kind = current_.first;
        if (e.kind == Kind::Frame) e.frame = &current_.second;
        if (e.kind == Kind::Closed) e.error = "connection reset";
        return e;
      }
    }
    // With the queue used up the connection stays open but silent. The sleep is outside the lock,
    // so the test can still read the script meanwhile, and it keeps the camera from spinning.
    std::this_thread::sleep_for(timeout);
    return {};
  }
  int fd() const override { return -1; }

 private:
  Script& script_;
  std::deque<std::pair<Kind, ReceivedFrame>> events_;
  int connection_;
  std::pair<Kind, ReceivedFrame> current_;
};

// Keeps every picture it is given.
class RecordingOutput final : public CameraOutput {
 public:
  RecordingOutput(std::mutex& mutex, std::vector<std::vector<std::uint8_t>>& pictures,
                  OutputFormat format = {8, 4, 16, kPixelFormat_422YpCbCr8_yuvs},
                  OutputState* state = nullptr)
      : mutex_(mutex), pictures_(pictures), format_(format), state_(state) {}
  Status open() override { return {}; }
  OutputFormat format() const override { return format_; }
  OutputState state() const override {
    std::lock_guard lock(mutex_);
    // Without a state to follow, the output is open and cannot tell its readers.
    return state_ ? *state_ : OutputState{true, std::nullopt, {}};
  }
  void writeFrame(const std::uint8_t* picture) override {
    std::lock_guard lock(mutex_);
    // Copies the whole picture, row padding included. The default format gives 16 bytes a row
    // times 4 rows, so 64 bytes.
    pictures_.emplace_back(picture, picture + format_.frameBytes());
  }

 private:
  std::mutex& mutex_;
  std::vector<std::vector<std::uint8_t>>& pictures_;
  OutputFormat format_;
  OutputState* state_;
};

// A uniform UYVY frame.
ReceivedFrame frame(double width, double height, std::uint8_t y, std::size_t bytes = SIZE_MAX) {
  // Callers that claim a negative, NaN or huge size must pass `bytes` as well: the size is then
  // not computed, and a conversion of such a double to an integer would be undefined.
  ReceivedFrame f;
  f.width = width;
  f.height = height;
  f.fpsNumerator = 30000;
  f.fpsDenominator = 1000;
  const std::size_t n =
      bytes != SIZE_MAX ? bytes : static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2;
  f.pixels.resize(n);
  // Even bytes are chroma and odd bytes luma. The bound `i + 1 < n` keeps an odd length in range:
  // with 63 bytes the last pair written is 60 and 61, and byte 62 stays zero.
  for (std::size_t i = 0; i + 1 < n; i += 2) f.pixels[i] = 128, f.pixels[i + 1] = y;
  return f;
}

// Holds one camera with its fake servers and outputs. Tests usually queue servers first and then
// call start(), but may add more while it runs. A test that locks `mutex` to the end of its scope
// must declare the lock after the rig: it is then released before the destructor joins the thread,
// which may need that mutex to finish.
struct Rig {
  Script script;
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> pictures;
  std::vector<std::string> log;
  std::atomic<bool> stop{false};
  std::thread thread;
  std::unique_ptr<Camera> camera;

  // A second output, in another size and layout, when set.
  std::vector<std::vector<std::uint8_t>> otherPictures;

  // What the first output says of itself; the test changes it under `mutex`.
  OutputState outputState{true, std::nullopt, {}};

  explicit Rig(std::chrono::milliseconds noSourceDelay = 2s, std::optional<OutputFormat> other = {},
               std::function<void(Camera::Settings&)> adjust = {}) {
    // The intervals are milliseconds long so that reconnects and state reports happen many times
    // within a test's wait.
    Camera::Settings settings;
    settings.serviceName = "org.example.test";
    settings.rate = 50;
    settings.reconnectInterval = 20ms;
    settings.noSourceDelay = noSourceDelay;
    settings.disconnectDrain = 50ms;
    settings.stateInterval = 50ms;
    // Runs after the settings above, so a test can override any of them.
    if (adjust) adjust(settings);
    std::vector<std::unique_ptr<CameraOutput>> outputs;
    outputs.push_back(std::make_unique<RecordingOutput>(
        mutex, pictures, OutputFormat{8, 4, 16, kPixelFormat_422YpCbCr8_yuvs}, &outputState));
    if (other) outputs.push_back(std::make_unique<RecordingOutput>(mutex, otherPictures, *other));
    camera = std::make_unique<Camera>(
        settings, std::move(outputs),
        [this](const std::string& line) {
          // The log shares the mutex of the pictures, so a caller must not hold it while calling
          // count().
          std::lock_guard lock(mutex);
          log.push_back(line);
        },
        [this](const std::string& name) -> Expected<std::unique_ptr<FrameProtocolClient>> {
          EXPECT_EQ(name, "org.example.test");
          std::lock_guard lock(script.mutex);
          // Counted before the check for a queued server, so refused attempts show up as well.
          ++script.attempts;
          script.attemptTimes.push_back(std::chrono::steady_clock::now());
          if (script.connections.empty()) return Error{"no such service"};
          // Takes the oldest queued server. The lock is held until the client is built, so the
          // number from `registrations` follows the order of the connections, from 1.
          auto events = std::move(script.connections.front());
          script.connections.pop_front();
          return std::unique_ptr<FrameProtocolClient>(
              std::make_unique<ScriptedClient>(script, std::move(events), ++script.registrations));
        });
  }
  void start() {
    thread = std::thread([this] { camera->run(stop); });
  }
  ~Rig() {
    // The thread must end before any member goes away, since the camera, the outputs and the
    // callbacks use them. A rig that was not started has nothing to join.
    stop = true;
    if (thread.joinable()) thread.join();
  }
  void addServer(std::deque<std::pair<Kind, ReceivedFrame>> events) {
    std::lock_guard lock(script.mutex);
    script.connections.push_back(std::move(events));
  }
  // Matches any part of a line, so a short text such as "stopped" is enough, as long as no other
  // line contains it.
  std::size_t count(const std::string& text) {
    std::lock_guard lock(mutex);
    return std::count_if(log.begin(), log.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  // Luma of the middle pixel of the newest picture; 0 when there is none.
  int lastLuma() {
    std::lock_guard lock(mutex);
    // Row 2 of 16 bytes, then byte 8: two bytes a pixel with luma first make that pixel 4 of the
    // 8x4 picture.
    return pictures.empty() ? 0 : pictures.back()[2 * 16 + 8];
  }
  std::size_t pictureCount() {
    std::lock_guard lock(mutex);
    return pictures.size();
  }
  int attempts() {
    std::lock_guard lock(script.mutex);
    return script.attempts;
  }
};

// Luma of the "no source" picture at the point lastLuma() reads. The frames in these tests use
// other values, so one byte tells the two apart.
constexpr int kNoSourceLuma = 40;

TEST(PluginCamera, WaitsForAServerShowingNoSourceThenShowsItsFrames) {
  Rig rig;
  rig.start();
  // No server: attempts go on, the "no source" picture goes out at the camera's rate, and the
  // wait is logged once, not once per attempt.
  ASSERT_TRUE(test::waitUntil([&] { return rig.attempts() >= 5 && rig.pictureCount() >= 5; }, 10s));
  EXPECT_EQ(rig.lastLuma(), kNoSourceLuma);
  EXPECT_EQ(rig.count("waiting for the frame server \"org.example.test\": no such service"), 1u);

  // Added while the camera runs, so one of its repeated attempts has to pick it up.
  rig.addServer({{Kind::Frame, frame(8, 4, 200)}});
  ASSERT_TRUE(test::waitUntil([&] { return rig.lastLuma() == 200; }, 10s));
  EXPECT_EQ(rig.count("registered with the frame server"), 1u);
  // Frames stop: the last one keeps going out.
  const std::size_t before = rig.pictureCount();
  // The script has no events left, so these five further pictures can only be repeats of the last
  // frame.
  ASSERT_TRUE(test::waitUntil([&] { return rig.pictureCount() >= before + 5; }, 10s));
  EXPECT_EQ(rig.lastLuma(), 200);
}

TEST(PluginCamera, RegistersAgainWithEveryNewServer) {
  Rig rig;
  // A server that stops and closes; one that stops and keeps the connection open; one whose
  // connection breaks; and the last.
  rig.addServer({{Kind::Frame, frame(8, 4, 100)}, {Kind::Disconnect, {}}, {Kind::Closed, {}}});
  // No close follows here: the camera has to leave on the stop notice alone, or the next two
  // servers would not be reached.
  rig.addServer({{Kind::Frame, frame(8, 4, 120)}, {Kind::Disconnect, {}}});
  rig.addServer({{Kind::Frame, frame(16, 8, 150)}, {Kind::Closed, {}}});
  rig.addServer({{Kind::Frame, frame(8, 4, 220)}});
  rig.start();
  ASSERT_TRUE(test::waitUntil([&] { return rig.lastLuma() == 220; }, 10s));
  EXPECT_EQ(rig.count("registered with the frame server"), 4u);
  // A line for each change of frame size, not one per frame.
  EXPECT_EQ(rig.count("frames of 8x4 arrive"), 2u);
  // The sizes arrive as 8x4, 8x4, 16x8, 8x4. The second is no change, even on a new connection, so
  // 8x4 is logged twice and 16x8 once.
  EXPECT_EQ(rig.count("frames of 16x8 arrive"), 1u);
  EXPECT_EQ(rig.count("the frame server stopped; waiting for the next one"), 2u);
  // The close that follows a stop notice is expected and not reported again.
  EXPECT_EQ(rig.count("the connection to the frame server closed: connection reset"), 1u);
  // Between servers the last frame stayed up: no "no source" picture after the first frame.
  std::lock_guard lock(rig.mutex);
  // "No source" pictures may go out before the first frame, so the search for them begins at that
  // frame. The gaps between servers are far shorter than the rig's default delay of 2 seconds.
  auto first = std::find_if(rig.pictures.begin(), rig.pictures.end(),
                            [](const auto& p) { return p[2 * 16 + 8] == 100; });
  ASSERT_NE(first, rig.pictures.end());
  EXPECT_TRUE(
      std::none_of(first, rig.pictures.end(), [](const auto& p) { return p[2 * 16 + 8] == kNoSourceLuma; }));
}

TEST(PluginCamera, ShowsNoSourceOnceTheServerHasBeenGoneForAWhile) {
  Rig rig(100ms);
  rig.addServer({{Kind::Frame, frame(8, 4, 180)}, {Kind::Disconnect, {}}});
  rig.start();
  // This wait has to come first: the "no source" picture can also go out before any frame, and the
  // next wait would then pass too early.
  ASSERT_TRUE(test::waitUntil([&] { return rig.count("stopped") == 1; }, 10s));
  ASSERT_TRUE(test::waitUntil([&] { return rig.lastLuma() == kNoSourceLuma; }, 10s));
}

TEST(PluginCamera, IgnoresFramesThatDoNotHoldWhatTheyClaim) {
  Rig rig;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The bad frames are drawn with luma 10 where they have room for it, and stand between two good
  // ones. Once 130 shows, the camera has dealt with all of them. An 8x4 frame needs 8 * 4 * 2 = 64
  // bytes, and the last one, 8.9x4.2, is cut to just that size.
  rig.addServer({{Kind::Frame, frame(8, 4, 90)},
                 {Kind::Frame, frame(8, 4, 10, 63)},  // one byte short
                 {Kind::Frame, frame(0, 4, 10, 0)},
                 {Kind::Frame, frame(-8, 4, 10, 0)},
                 {Kind::Frame, frame(nan, 4, 10, 64)},
                 {Kind::Frame, frame(1e300, 1e300, 10, 64)},
                 {Kind::Frame, frame(1, 1, 10, 1)},
                 {Kind::Frame, frame(8.9, 4.2, 130)}});  // fractional sizes are truncated
  rig.start();
  ASSERT_TRUE(test::waitUntil([&] { return rig.lastLuma() == 130; }, 10s));
  EXPECT_EQ(rig.count("a frame of 8x4 with 63 bytes of pixels is refused"), 1u);
  std::lock_guard lock(rig.mutex);
  // The pictures are kept from the start, so a bad frame shown for a single tick would be found
  // too.
  for (const auto& p : rig.pictures) EXPECT_NE(p[2 * 16 + 8], 10);
}

TEST(PluginCamera, ShowsFramesOnePixelWide) {
  // A row of one pixel carries its Cb and Y' (its Cr is not sent): that pixel fills its place,
  // 4x4 in the middle of 8x4, with a neutral Cr.
  Rig rig;
  ReceivedFrame one = frame(1, 1, 0);
  // Cb 100 and luma 200 differ from each other and from the neutral 128, so a swapped or misread
  // byte would show.
  one.pixels = {100, 200};
  rig.addServer({{Kind::Frame, one}});
  rig.start();
  ASSERT_TRUE(test::waitUntil([&] { return rig.lastLuma() == 200; }, 10s)) << rig.lastLuma();
  std::lock_guard lock(rig.mutex);
  // The reference points into a vector the camera's thread appends to, so the lock is held for as
  // long as it is used.
  const auto& p = rig.pictures.back();
  for (int row = 0; row < 4; ++row) {
    const std::uint8_t* r = &p[row * 16];
    EXPECT_EQ((std::vector<int>{r[0], r[1], r[2], r[3]}), (std::vector<int>{16, 128, 16, 128}));  // bar
    EXPECT_EQ((std::vector<int>{r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11]}),
              (std::vector<int>{200, 100, 200, 128, 200, 100, 200, 128}));
  }
}

TEST(PluginCamera, LetterboxesIntoTheOutputSize) {
  Rig rig;
  // 4x4 already has the full height, so it is not scaled. The 4 spare columns are split into 2 on
  // each side, which is 4 bytes of black (luma 16, chroma 128) at each end of a row.
  rig.addServer({{Kind::Frame, frame(4, 4, 235)}});  // square into 8x4: bars left and right
  rig.start();
  ASSERT_TRUE(test::waitUntil([&] { return rig.lastLuma() == 235; }, 10s));
  std::lock_guard lock(rig.mutex);
  const auto& p = rig.pictures.back();
  for (int row = 0; row < 4; ++row) {
    const std::uint8_t* r = &p[row * 16];
    EXPECT_EQ((std::vector<int>{r[0], r[1], r[2], r[3]}), (std::vector<int>{16, 128, 16, 128}));  // left bar
    // Bytes 4 and 10 are the luma of pixels 2 and 5, the first and last columns of the picture
    // between the bars.
    EXPECT_EQ(r[4], 235);
    EXPECT_EQ(r[10], 235);
    EXPECT_EQ((std::vector<int>{r[12], r[13], r[14], r[15]}),
              (std::vector<int>{16, 128, 16, 128}));  // right bar
  }
}

TEST(PluginCamera, FeedsEveryOutputInItsOwnSizeAndLayout) {
  // The second output: 4x2 UYVY with padded rows.
  Rig rig(2s, OutputFormat{4, 2, 12, kPixelFormat_422YpCbCr8});
  // 8x4 and 4x2 have the same shape, so the second output is filled without bars.
  rig.addServer({{Kind::Frame, frame(8, 4, 170)}});
  rig.start();
  ASSERT_TRUE(test::waitUntil([&] { return rig.lastLuma() == 170; }, 10s));
  std::lock_guard lock(rig.mutex);
  ASSERT_FALSE(rig.otherPictures.empty());
  const auto& p = rig.otherPictures.back();
  // Two rows of 12 bytes. Four pixels take 8 of them, and the other 4 are padding, which the check
  // below leaves out.
  ASSERT_EQ(p.size(), 24u);
  for (int row = 0; row < 2; ++row)
    EXPECT_EQ((std::vector<int>(p.begin() + row * 12, p.begin() + row * 12 + 8)),
              (std::vector<int>{128, 170, 128, 170, 128, 170, 128, 170}));
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

// Known reader counts are added up over the open outputs. An unknown count matters only while the
// known ones come to zero: then nobody can say, whereas two known readers already mean InUse. A
// failed output is passed over as long as another is open.
TEST(PluginCamera, StatusSumsWhatTheOutputsCanTell) {
  // An empty optional means the output cannot count its readers, which is not the same as zero
  // readers.
  const OutputState unknown{true, std::nullopt, {}}, none{true, 0u, {}}, two{true, 2u, {}};
  const OutputState missing{false, std::nullopt, "no camera device labelled \"Framewell\""};
  const OutputState closed{false, std::nullopt, "the pipe closed"};
  const struct {
    const char* what;
    std::vector<OutputState> outputs;
    CameraStatus status;
  } cases[] = {
      {"raw alone cannot tell", {unknown}, {CameraState::Ready, kReadersUnknown, ""}},
      {"nobody reads", {none}, {CameraState::Ready, 0, ""}},
      {"two read", {two}, {CameraState::InUse, 2, ""}},
      {"readers of one, unknown of the other", {unknown, two}, {CameraState::InUse, 2, ""}},
      {"none of one, unknown of the other", {none, unknown}, {CameraState::Ready, kReadersUnknown, ""}},
      {"one output failed, another open", {missing, none}, {CameraState::Ready, 0, ""}},
      {"every output failed: the first reason", {missing, closed}, {CameraState::Failed, 0, missing.problem}},
      {"no outputs", {}, {CameraState::Failed, 0, "no camera output could be opened"}},
  };
  for (const auto& c : cases) EXPECT_EQ(cameraStatus(c.outputs), c.status) << c.what;
}

// The last row gives a closed output with a stale count of 3: failure wins, the count is reported
// as 0 and the problem becomes the message.
TEST(PluginCamera, EachOutputsStateFollowsTheSameRules) {
  const auto output = [](bool open, std::optional<std::uint32_t> readers, std::string problem,
                         CameraOutputKind kind, std::string name) {
    return OutputState{open, readers, std::move(problem), kind, std::move(name)};
  };
  const struct {
    const char* what;
    OutputState output;
    CameraOutputStatus status;
  } cases[] = {
      {"device read by two",
       output(true, 2u, {}, CameraOutputKind::V4L2, "/dev/video10"),
       {CameraOutputKind::V4L2, CameraState::InUse, 2, "/dev/video10", ""}},
      {"device that cannot count",
       output(true, std::nullopt, {}, CameraOutputKind::V4L2, "/dev/video10"),
       {CameraOutputKind::V4L2, CameraState::Ready, kReadersUnknown, "/dev/video10", ""}},
      {"node nobody reads",
       output(true, 0u, {}, CameraOutputKind::PipeWire, "framewell-camera"),
       {CameraOutputKind::PipeWire, CameraState::Ready, 0, "framewell-camera", ""}},
      {"no device: the fix, no name",
       output(false, 3u, "load it", CameraOutputKind::V4L2, ""),
       {CameraOutputKind::V4L2, CameraState::Failed, 0, "", "load it"}},
  };
  for (const auto& c : cases) {
    const CameraOutputStatus got = outputStatus(c.output);
    EXPECT_EQ(got, c.status) << c.what;
    // What the server reads back.
    const auto parts = encodeCameraStatus({CameraState::Ready, kReadersUnknown, "", {got}});
    // The views only point into `parts`, which therefore has to outlive the decoding.
    std::vector<std::span<const std::uint8_t>> views(parts.begin(), parts.end());
    EXPECT_TRUE(decodeCameraStatus(views)) << c.what;
  }
}

// An output whose reader chooses its size, as a PipeWire node's does: `width` changes it (the
// height is half of it).
class ReaderSizedOutput final : public CameraOutput {
 public:
  ReaderSizedOutput(std::mutex& mutex, std::vector<std::vector<std::uint8_t>>& pictures)
      : mutex_(mutex), pictures_(pictures) {}
  Status open() override { return {}; }
  OutputFormat format() const override {
    // Read once, so that width, height and row length agree even if the test changes the value
    // meanwhile.
    const int w = width.load();
    // Remembered for writeFrame(), which must copy as many bytes as the camera was last told to
    // draw. Computing the size there afresh could read past the picture if the width had grown
    // since. For a width of 8 it is 16 bytes times 4 rows, so 64.
    drawn_ = {w, w / 2, std::size_t(w) * 2, kPixelFormat_422YpCbCr8_yuvs};
    return drawn_;
  }
  bool formatFollowsReaders() const override { return true; }
  OutputState state() const override { return {true, 0u, {}}; }
  void writeFrame(const std::uint8_t* picture) override {
    std::lock_guard lock(mutex_);
    pictures_.emplace_back(picture, picture + drawn_.frameBytes());
  }
  // Atomic because the test sets it while the camera's thread reads it.
  std::atomic<int> width{8};

 private:
  std::mutex& mutex_;
  std::vector<std::vector<std::uint8_t>>& pictures_;
  mutable OutputFormat drawn_;
};

TEST(PluginCamera, AReaderThatChoosesAnotherSizeSeesTheCurrentFrameAtOnce) {
  // One frame, then nothing (a still source): the picture in the new size is that frame, not
  // "no source" until a next frame that may never come.
  Script script;
  script.connections.push_back({{Kind::Frame, frame(8, 4, 200)}});
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> pictures;
  auto output = std::make_unique<ReaderSizedOutput>(mutex, pictures);
  // Kept so the test can change the width after the camera has taken ownership. It is valid for as
  // long as the camera lives.
  ReaderSizedOutput* sized = output.get();
  std::vector<std::unique_ptr<CameraOutput>> outputs;
  outputs.push_back(std::move(output));
  Camera::Settings settings;
  settings.serviceName = "org.example.test";
  settings.rate = 50;
  Camera camera(
      settings, std::move(outputs), [](const std::string&) {},
      [&](const std::string&) -> Expected<std::unique_ptr<FrameProtocolClient>> {
        std::lock_guard lock(script.mutex);
        if (script.connections.empty()) return Error{"no such service"};
        auto events = std::move(script.connections.front());
        script.connections.pop_front();
        return std::unique_ptr<FrameProtocolClient>(
            std::make_unique<ScriptedClient>(script, std::move(events), ++script.registrations));
      });
  std::atomic<bool> stop{false};
  std::thread thread([&] { camera.run(stop); });
  // Finds the newest picture of exactly `bytes` bytes, which tells the two sizes apart: 64 for 8x4
  // and 16 for 4x2. An empty result means there is none yet.
  const auto lastOfWidth = [&](std::size_t bytes) {
    std::lock_guard lock(mutex);
    for (auto it = pictures.rbegin(); it != pictures.rend(); ++it)
      if (it->size() == bytes) return *it;
    return std::vector<std::uint8_t>{};
  };
  const auto uniform = [](const std::vector<std::uint8_t>& p, std::uint8_t y) {  // YUYV
    // An empty picture does not count as uniform, so the wait goes on until one exists.
    if (p.empty()) return false;
    for (std::size_t i = 0; i < p.size(); i += 2)
      if (p[i] != y) return false;
    return true;
  };
  // The waits are EXPECTs and not ASSERTs: an early return would destroy a thread that has not
  // been joined, which ends the whole process.
  EXPECT_TRUE(test::waitUntil([&] { return uniform(lastOfWidth(64), 200); }, 10s));
  // No further frame is queued, so a 4x2 picture with luma 200 has to come from the frame the
  // camera already holds.
  sized->width = 4;
  EXPECT_TRUE(test::waitUntil([&] { return !lastOfWidth(16).empty(); }, 10s));
  EXPECT_TRUE(uniform(lastOfWidth(16), 200)) << "the still frame, scaled into the new size";
  stop = true;
  thread.join();
}

TEST(PluginCamera, TellsEachServerItsStateOnceAndAgainOnEveryChange) {
  Rig rig;
  rig.addServer({{Kind::Frame, frame(8, 4, 200)}, {Kind::Closed, {}}});
  rig.addServer({{Kind::Frame, frame(8, 4, 210)}});
  rig.start();
  // Returns a copy made under the lock, so the checks can index it without holding the mutex.
  auto states = [&] {
    std::lock_guard lock(rig.script.mutex);
    return rig.script.states;
  };
  // Right after each registration; the first connection closes after its frame.
  ASSERT_TRUE(test::waitUntil([&] { return states().size() >= 2; }, 10s));
  EXPECT_EQ(states()[0].connection, 1);
  EXPECT_EQ(states()[1].connection, 2);
  EXPECT_EQ(states()[1].state, CameraState::Ready);
  EXPECT_EQ(states()[1].readers, kReadersUnknown);

  // Nothing changes: nothing more is sent.
  std::this_thread::sleep_for(200ms);
  // The wait spans four state intervals of 50 ms, long enough for a repeated report to show up.
  EXPECT_EQ(states().size(), 2u);

  // Readers come, then the output fails: each change is sent once, to the current server.
  {
    std::lock_guard lock(rig.mutex);
    // Changed under the rig's mutex, the one the output takes when it reads its state.
    rig.outputState = {true, 3u, {}};
  }
  // The third report must arrive before the output is made to fail. Otherwise both changes could
  // fall between two looks at the state, and InUse would not be sent.
  ASSERT_TRUE(test::waitUntil([&] { return states().size() >= 3; }, 10s));
  {
    std::lock_guard lock(rig.mutex);
    rig.outputState = {false, std::nullopt, "the camera device went away"};
  }
  ASSERT_TRUE(test::waitUntil([&] { return states().size() >= 4; }, 10s));
  // Gives a duplicate of the last report time to arrive before the exact count is checked.
  std::this_thread::sleep_for(200ms);
  const auto sent = states();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2].state, CameraState::InUse);
  EXPECT_EQ(sent[2].readers, 3u);
  EXPECT_EQ(sent[2].message, "");
  EXPECT_EQ(sent[3].state, CameraState::Failed);
  EXPECT_EQ(sent[3].message, "the camera device went away");
  EXPECT_EQ(sent[3].connection, 2);
}

TEST(PluginCamera, HoldsBackRepeatedLinesAndSaysHowManyWereHeld) {
  // Servers that close at once, with no back-off worth the name: of 40 closes' lines at most 5
  // go out per interval, and the rest are counted once the interval is over.
  Rig rig(2s, {}, [](Camera::Settings& s) {
    s.reconnectInterval = 1ms;
    // With the maximum equal to the first interval the pause cannot grow, so the closes come fast
    // enough to exceed the burst.
    s.maxReconnectInterval = 1ms;
    s.log.burst = 5;
    s.log.interval = 300ms;
  });
  for (int i = 0; i < 40; ++i) rig.addServer({{Kind::Closed, {}}});
  rig.start();
  const std::string line = "the connection to the frame server closed: connection reset";
  // Adds up the numbers at the start of the summary lines, since there may be one for each
  // interval in which lines were held. A line counts only if a number can be read after its
  // opening bracket.
  auto heldBack = [&] {
    std::lock_guard lock(rig.mutex);
    std::size_t held = 0;
    for (const std::string& l : rig.log) {
      unsigned n = 0;
      if (l.find("more lines like \"the connection to the frame server closed ...\"") != std::string::npos &&
          std::sscanf(l.c_str(), "(%u", &n) == 1)
        held += n;
    }
    return held;
  };
  // Each close ends up either written or counted, for instance 5 written and 35 held back. A
  // summary says "closed ..." without the reason, so count(line) does not take it for a written
  // line, and the sum comes to exactly 40.
  ASSERT_TRUE(test::waitUntil([&] { return rig.count(line) + heldBack() == 40; }, 10s))
      << rig.count(line) << " written, " << heldBack() << " held back\n"
      << [&] {
           std::lock_guard lock(rig.mutex);
           std::string all;
           for (const auto& l : rig.log) all += l + "\n";
           return all;
         }();
  // The sum alone would also be 40 if nothing had been held back, so both parts are checked too.
  EXPECT_GT(heldBack(), 0u);
  EXPECT_LT(rig.count(line), 40u);
}

}  // namespace
}  // namespace fw
