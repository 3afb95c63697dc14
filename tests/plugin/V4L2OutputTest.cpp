/*
 * Runs V4L2Output and AutoOutput against fakes, so the tests need no kernel module, no PipeWire
 * daemon and no real waiting. A test fills a map of video nodes, opens the output through a
 * harness, pushes pictures and then compares the recorded calls, the written bytes, the log and
 * the reported state. The fake device belongs to the output, and the harness keeps a plain pointer
 * to it for changing nodes while the output runs. Time stands still until a test moves the harness
 * clock, which decides when a retry is due. The last tests add a fake PipeWire node and check
 * which of the two outputs gets chosen, and when that choice changes.
 */
#include "plugin/V4L2Output.h"

#include "plugin/AutoOutput.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fw {
namespace {

// A scripted stand-in for the kernel: a few video nodes with capabilities and a format they
// may force; every call lands in `calls`, every written picture in `written`.
class FakeV4L2 final : public V4L2Device {
 public:
  // The tests fill this by position, so the order of the fields matters: {"Framewell",
  // kOutputOnly, V4L2_CAP_VIDEO_OUTPUT, 0, 0, 0, 0, false, true} reaches `denied` only because
  // three locked values, writeErrno and `gone` come before it. Add new fields at the end.
  struct Node {
    std::string card;
    std::uint32_t capabilities = 0;
    std::uint32_t deviceCaps = 0;
    // What S_FMT answers with when readers hold the device; 0 = whatever was asked.
    std::uint32_t lockedWidth = 0, lockedHeight = 0, lockedPixelFormat = 0;
    int writeErrno = 0;   // make writes fail with this
    bool gone = false;    // open fails with ENODEV
    bool denied = false;  // open fails with EACCES (the user is not in the video group)
    // The module reports readers (v4l2loopback 0.13 and later): the counts queued as events.
    bool usageEvents = false;
    std::vector<std::uint32_t> pendingUsage = {};
  };

  // Sorted by path, so listDevices() gives a repeatable order that the exact call lists rely on.
  // The order is that of text: "/dev/video10" comes before "/dev/video3".
  std::map<std::string, Node> nodes;
  std::vector<std::string> calls;
  std::vector<std::vector<std::uint8_t>> written;
  // Outlives the fake, so that a test can see what the output's destruction closed.
  std::shared_ptr<int> openFds = std::make_shared<int>(0);

  std::vector<std::string> listDevices() override {
    std::vector<std::string> paths;
    for (const auto& [path, node] : nodes) paths.push_back(path);
    return paths;
  }
  // An unknown path fails with ENOENT, and `gone` wins over `denied` when both are set. The
  // attempt is logged even when it fails. Descriptors count up from 3 and are not reused, so a
  // stale one cannot reach a node opened later.
  int open(const std::string& path, int) override {
    calls.push_back("open " + path);
    auto it = nodes.find(path);
    if (it == nodes.end() || it->second.gone || it->second.denied) {
      errno = it == nodes.end() ? ENOENT : it->second.gone ? ENODEV : EACCES;
      return -1;
    }
    fds_[next_] = path;
    ++*openFds;
    return next_++;
  }
  // The node is looked up by path on each call, so a test can replace or change it in `nodes`
  // while the output holds it open. A closed descriptor, or a node erased from the map, makes at()
  // throw std::out_of_range.
  int ioctl(int fd, unsigned long request, void* arg) override {
    Node& node = nodes.at(fds_.at(fd));
    if (request == VIDIOC_QUERYCAP) {
      calls.push_back("QUERYCAP");
      auto* caps = static_cast<v4l2_capability*>(arg);
      // No terminating zero is copied, here or for the driver name below, so the text ends
      // properly only if the caller zeroed the structure first. A longer card name is cut to the
      // size of the field.
      std::memcpy(caps->card, node.card.data(), std::min(node.card.size(), sizeof caps->card));
      std::memcpy(caps->driver, "v4l2 loopback", 13);
      caps->capabilities = node.capabilities;
      caps->device_caps = node.deviceCaps;
      return 0;
    }
    if (request == VIDIOC_S_FMT) {
      auto* f = static_cast<v4l2_format*>(arg);
      // Logged before the locked values are put in, so `calls` shows what the output asked for and
      // not what it was given.
      calls.push_back("S_FMT type=" + std::to_string(f->type) + " " + std::to_string(f->fmt.pix.width) + "x" +
                      std::to_string(f->fmt.pix.height) + " " + fourcc(f->fmt.pix.pixelformat) +
                      " bpl=" + std::to_string(f->fmt.pix.bytesperline) + " size=" +
                      std::to_string(f->fmt.pix.sizeimage) + " field=" + std::to_string(f->fmt.pix.field));
      // A locked device still answers with success and changes the structure instead, so the
      // output has to read back what it got. Locked at 640x360, the answer is 1280 bytes per line
      // and 460800 bytes in all; the two bytes per pixel are used for any locked format, MJPEG
      // too.
      if (node.lockedWidth != 0) {
        f->fmt.pix.width = node.lockedWidth;
        f->fmt.pix.height = node.lockedHeight;
        f->fmt.pix.pixelformat = node.lockedPixelFormat;
        f->fmt.pix.bytesperline = node.lockedWidth * 2;
        f->fmt.pix.sizeimage = node.lockedWidth * 2 * node.lockedHeight;
      }
      return 0;
    }
    if (request == VIDIOC_S_PARM) {
      auto* p = static_cast<v4l2_streamparm*>(arg);
      calls.push_back("S_PARM type=" + std::to_string(p->type) + " " +
                      std::to_string(p->parm.output.timeperframe.numerator) + "/" +
                      std::to_string(p->parm.output.timeperframe.denominator));
      return 0;
    }
    if (request == VIDIOC_SUBSCRIBE_EVENT) {
      calls.push_back("SUBSCRIBE_EVENT");
      // Refusing the subscription is how a module without usage events shows itself; the output
      // must still open and then report no reader count at all.
      if (!node.usageEvents) {
        errno = EINVAL;
        return -1;
      }
      return 0;
    }
    // Hands out one count per call, oldest first, and ENOENT once the queue is empty, so a caller
    // can loop until it fails. This request is not entered in `calls`, so the exact call lists do
    // not depend on how often the output polls.
    if (request == VIDIOC_DQEVENT) {
      if (node.pendingUsage.empty()) {
        errno = ENOENT;
        return -1;
      }
      auto* event = static_cast<v4l2_event*>(arg);
      *event = {};
      event->type = V4L2_EVENT_PRIVATE_START + 0x08E00000 + 1;
      std::memcpy(event->u.data, &node.pendingUsage.front(), 4);
      node.pendingUsage.erase(node.pendingUsage.begin());
      return 0;
    }
    if (request == VIDIOC_STREAMON) {
      calls.push_back("STREAMON");
      return 0;
    }
    // An unexpected request fails as on a device that does not know it, and its number in `calls`
    // makes a comparison with an exact list fail visibly.
    calls.push_back("ioctl " + std::to_string(request));
    errno = ENOTTY;
    return -1;
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    // Logged before the error check: a failed write shows up in `calls` but not in `written`, and
    // the tests use that difference to tell an attempt from a delivered picture.
    calls.push_back("write " + std::to_string(size));
    Node& node = nodes.at(fds_.at(fd));
    if (node.writeErrno != 0) {
      errno = node.writeErrno;
      return -1;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    written.emplace_back(bytes, bytes + size);
    return static_cast<ssize_t>(size);
  }
  int close(int fd) override {
    calls.push_back("close");
    // Only a descriptor that is really open lowers the count, so closing twice cannot hide another
    // one left open.
    if (fds_.erase(fd) == 1) --*openFds;
    return 0;
  }
  std::size_t openCount() const { return fds_.size(); }
  std::string moduleVersion() override { return version; }
  std::string version = "0.13.2";  // sysfs shows none for 0.12
  // The card names as sysfs shows them, when set.
  bool sysfsNames = false;
  // An empty answer means that the name is unknown, and the output then has to open the node and
  // ask it with QUERYCAP. A node that this user may not open can be recognised by its label only
  // with sysfsNames set.
  std::string cardName(const std::string& path) override {
    const auto it = nodes.find(path);
    return sysfsNames && it != nodes.end() ? it->second.card : std::string();
  }
  // As a watch on /dev: set `changed` where a node comes or goes.
  bool watching = false;
  bool changed = false;
  bool watchesDevices() override { return watching; }
  // Reading the flag clears it, so one change is reported once. Without `watching` the answer is
  // false and `changed` stays as it was.
  bool devicesChanged() override { return watching && std::exchange(changed, false); }

 private:
  static std::string fourcc(std::uint32_t f) {
    // A pixel format code holds its first letter in the lowest byte, so taking the bytes from low
    // to high gives readable text such as "YUYV".
    return {char(f & 0xff), char((f >> 8) & 0xff), char((f >> 16) & 0xff), char((f >> 24) & 0xff)};
  }
  std::map<int, std::string> fds_;
  int next_ = 3;
};

constexpr std::uint32_t kOutputOnly = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
constexpr std::uint32_t kWebcam = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
const std::string kOut = "type=" + std::to_string(V4L2_BUF_TYPE_VIDEO_OUTPUT);

// `fake` is owned by `output` and dangles once that is reset. The clock and the log function hold
// `this`, so a Harness must stay where it was built and not be copied or moved.
struct Harness {
  FakeV4L2* fake;
  std::vector<std::string> log;
  std::unique_ptr<V4L2Output> output;

  // The output's clock: moved by hand.
  std::chrono::steady_clock::time_point now{};

  explicit Harness(std::map<std::string, FakeV4L2::Node> nodes, V4L2Output::Settings settings = {}) {
    auto device = std::make_unique<FakeV4L2>();
    fake = device.get();
    fake->nodes = std::move(nodes);
    // Replaces any clock in the settings passed in, so time in these tests moves only through
    // `now`.
    settings.clock = [this] { return now; };
    output = std::make_unique<V4L2Output>(settings, std::move(device),
                                          [this](const std::string& l) { log.push_back(l); });
  }
  std::string logText() const {
    std::string all;
    for (const auto& l : log) all += l + "\n";
    return all;
  }
};

// The whole call list is compared, so an extra call fails the test just as a missing or misplaced
// one does. The format is 1280 * 2 = 2560 bytes per line and 2560 * 720 = 1843200 bytes per
// picture, and it is set once for both writes.
TEST(PluginV4L2, FindsTheCameraByLabelSetsFormatAndRateOnceThenWritesWholePictures) {
  Harness h({{"/dev/video0", {"Integrated Webcam", kWebcam, kWebcam}},
             {"/dev/video10", {"Framewell", kOutputOnly, V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING}}});
  ASSERT_TRUE(h.output->open()) << h.logText();
  std::vector<std::uint8_t> picture(1280 * 720 * 2);
  // Neighbouring bytes differ, so a picture shifted by a byte or filled with one value would not
  // compare equal.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7);
  h.output->writeFrame(picture.data());
  h.output->writeFrame(picture.data());

  const std::vector<std::string> expected = {
      // the search: every node is asked for its card and closed again
      "open /dev/video0", "QUERYCAP", "close", "open /dev/video10", "QUERYCAP", "close",
      // the camera: format before the rate, both before any picture
      "open /dev/video10", "QUERYCAP",
      "S_FMT " + kOut + " 1280x720 YUYV bpl=2560 size=1843200 field=" + std::to_string(V4L2_FIELD_NONE),
      "S_PARM " + kOut + " 1/30", "SUBSCRIBE_EVENT", "write 1843200", "write 1843200"};
  EXPECT_EQ(h.fake->calls, expected);
  ASSERT_EQ(h.fake->written.size(), 2u);
  EXPECT_EQ(h.fake->written[0], picture);
  EXPECT_EQ(h.output->format().width, 1280);
  EXPECT_EQ(h.output->format().pixels, kPixelFormat_422YpCbCr8_yuvs);
  EXPECT_EQ(h.output->devicePath(), "/dev/video10");

  // Copied before the reset because the fake is destroyed together with the output; reading h.fake
  // afterwards would use freed memory.
  const std::shared_ptr<int> openFds = h.fake->openFds;
  EXPECT_EQ(*openFds, 1);
  h.output.reset();
  EXPECT_EQ(*openFds, 0);
}

TEST(PluginV4L2, AcceptsTheCapabilitiesOfLoopbackDevicesOnly) {
  // With V4L2_CAP_DEVICE_CAPS set, device_caps decides, since it describes this node; without the
  // flag only `capabilities` counts. The last row has the output bit in device_caps but no flag,
  // so it is refused.
  const struct {
    const char* what;
    std::uint32_t capabilities, deviceCaps;
    bool accepted;
  } cases[] = {
      {"exclusive_caps before a writer: output only", kOutputOnly, V4L2_CAP_VIDEO_OUTPUT, true},
      {"exclusive_caps=0: capture and output", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT, 0, true},
      {"output only in the device caps",
       V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_DEVICE_CAPS, V4L2_CAP_VIDEO_OUTPUT, true},
      {"old driver without device caps", V4L2_CAP_VIDEO_OUTPUT, 0, true},
      {"a webcam", kWebcam, V4L2_CAP_VIDEO_CAPTURE, false},
      {"device caps ignored without the flag", V4L2_CAP_VIDEO_CAPTURE, V4L2_CAP_VIDEO_OUTPUT, false},
  };
  for (const auto& c : cases) {
    v4l2_capability caps{};
    caps.capabilities = c.capabilities;
    caps.device_caps = c.deviceCaps;
    EXPECT_EQ(V4L2Output::acceptsOutput(caps), c.accepted) << c.what;
  }
}

// The card is not labelled "Framewell", so this also shows that a given path skips the search by
// label: the node is opened once. The numbers follow from the settings: 640 * 2 = 1280 bytes per
// line, times 480 lines = 614400.
TEST(PluginV4L2, ExplicitPathRateAndSizeAreUsed) {
  V4L2Output::Settings settings;
  settings.devicePath = "/dev/video3";
  settings.width = 640;
  settings.height = 480;
  settings.rate = 60;
  Harness h(
      {{"/dev/video3", {"Dummy video device (0x0000)", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT, 0}}},
      settings);
  ASSERT_TRUE(h.output->open()) << h.logText();
  const std::vector<std::string> expected = {
      "open /dev/video3", "QUERYCAP",
      "S_FMT " + kOut + " 640x480 YUYV bpl=1280 size=614400 field=" + std::to_string(V4L2_FIELD_NONE),
      "S_PARM " + kOut + " 1/60", "SUBSCRIBE_EVENT"};
  EXPECT_EQ(h.fake->calls, expected);
}

TEST(PluginV4L2, RefusesWhatItCannotWriteToWithAClearReason) {
  const struct {
    const char* what;
    std::map<std::string, FakeV4L2::Node> nodes;
    std::string path;
    std::string reason;
    std::string name;  // the device the state names
  } cases[] = {
      {"no device",
       {},
       "",
       "no camera device labelled \"Framewell\": load it with sudo modprobe v4l2loopback",
       ""},
      {"only a webcam",
       {{"/dev/video0", {"Framewell", kWebcam, kWebcam}}},
       "",
       "does not take video output",
       "/dev/video0"},
      {"named webcam",
       {{"/dev/video0", {"Cam", kWebcam, kWebcam}}},
       "/dev/video0",
       "does not take video output",
       "/dev/video0"},
      {"missing path", {}, "/dev/video9", "cannot open the camera device /dev/video9", "/dev/video9"},
      {"not this user's",
       {{"/dev/video10", {"Framewell", kOutputOnly, V4L2_CAP_VIDEO_OUTPUT, 0, 0, 0, 0, false, true}}},
       "",
       "(\"Framewell\") is not open to this user: join the video group with sudo usermod -aG video",
       "/dev/video10"},
      {"locked to another pixel format",
       {{"/dev/video1", {"Framewell", kOutputOnly, V4L2_CAP_VIDEO_OUTPUT, 1280, 720, V4L2_PIX_FMT_MJPEG}}},
       "",
       "locked to another format (1280x720 MJPG) by the program reading it; close that program",
       "/dev/video1"},
  };
  for (const auto& c : cases) {
    V4L2Output::Settings settings;
    settings.devicePath = c.path;
    Harness h(c.nodes, settings);
    // Only this case needs the names from sysfs: its node cannot be opened, so QUERYCAP cannot
    // tell its label, and without the label the reason would be that no device was found.
    h.fake->sysfsNames = std::string(c.what) == "not this user's";
    const Status opened = h.output->open();
    ASSERT_FALSE(opened) << c.what;
    EXPECT_NE(opened.error().message.find(c.reason), std::string::npos)
        << c.what << ": " << opened.error().message;
    EXPECT_NE(h.logText().find(c.reason), std::string::npos) << c.what << ": " << h.logText();
    // What the camera tells Framewell: not open, and the same sentence.
    EXPECT_EQ(h.output->state(),
              (OutputState{false, std::nullopt, opened.error().message, CameraOutputKind::V4L2, c.name}))
        << c.what;
    // A refusal after a successful open must close the descriptor again, or repeated attempts
    // would use up descriptors and keep the device held.
    EXPECT_EQ(h.fake->openCount(), 0u) << c.what;
    for (const auto& call : h.fake->calls) EXPECT_EQ(call.rfind("write", 0), std::string::npos) << c.what;
  }
}

TEST(PluginV4L2, AdoptsTheSizeADeviceIsLockedAt) {
  // Readers keep a loopback device at the size it had; the camera then fits frames into it.
  Harness h(
      {{"/dev/video10", {"Framewell", kOutputOnly, V4L2_CAP_VIDEO_OUTPUT, 640, 360, V4L2_PIX_FMT_YUYV}}});
  ASSERT_TRUE(h.output->open());
  EXPECT_EQ(h.output->format().width, 640);
  EXPECT_EQ(h.output->format().height, 360);
  // The picture size must follow the size the device kept, not the configured one: 640 * 360 * 2 =
  // 460800 bytes. A caller that sized its buffer before open() would have the wrong one.
  EXPECT_EQ(h.output->format().frameBytes(), 640u * 360 * 2);
  EXPECT_NE(h.logText().find("keeps its size 640x360"), std::string::npos) << h.logText();
  std::vector<std::uint8_t> picture(h.output->format().frameBytes(), 1);
  h.output->writeFrame(picture.data());
  EXPECT_EQ(h.fake->calls.back(), "write 460800");
}

TEST(PluginV4L2, LosesPicturesWhileBusyAndFindsAVanishedDeviceAgainAtTheSameSize) {
  Harness h({{"/dev/video10", {"Framewell", kOutputOnly, V4L2_CAP_VIDEO_OUTPUT}}});
  ASSERT_TRUE(h.output->open());
  std::vector<std::uint8_t> picture(h.output->format().frameBytes(), 9);

  // EAGAIN must leave the descriptor open, whereas ENODEV further down must close it, because a
  // reloaded module needs a fresh open.
  h.fake->nodes["/dev/video10"].writeErrno = EAGAIN;  // busy: that picture is lost, nothing else
  h.output->writeFrame(picture.data());
  EXPECT_EQ(h.fake->calls.back(), "write 1843200");
  EXPECT_EQ(h.fake->openCount(), 1u);

  h.fake->nodes["/dev/video10"].writeErrno = ENODEV;  // module unloaded
  h.output->writeFrame(picture.data());
  EXPECT_EQ(h.fake->openCount(), 0u);
  EXPECT_NE(h.logText().find("looking for the device again"), std::string::npos);

  // Reloaded: the next write after the reopen interval finds it and sets the format first.
  h.fake->nodes["/dev/video10"] = {"Framewell", kOutputOnly, V4L2_CAP_VIDEO_OUTPUT};
  // Without this the search below would find the S_FMT of the first open and prove nothing about
  // the reopened device.
  h.fake->calls.clear();
  h.output->writeFrame(picture.data());
  EXPECT_TRUE(h.fake->written.empty()) << "not before the interval";
  h.now += std::chrono::seconds(3);
  h.output->writeFrame(picture.data());
  ASSERT_EQ(h.fake->written.size(), 1u);
  const auto sfmt = std::find_if(h.fake->calls.begin(), h.fake->calls.end(),
                                 [](const std::string& c) { return c.rfind("S_FMT", 0) == 0; });
  const auto write = std::find_if(h.fake->calls.begin(), h.fake->calls.end(),
                                  [](const std::string& c) { return c.rfind("write", 0) == 0; });
  ASSERT_NE(sfmt, h.fake->calls.end());
  EXPECT_LT(sfmt, write);
  EXPECT_NE(sfmt->find("1280x720 YUYV"), std::string::npos);
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

TEST(PluginV4L2, KeepsLookingForAMissingDeviceAndReportsWhatIsWrongUntilThen) {
  V4L2Output::Settings settings;
  settings.reopenInterval = std::chrono::seconds(3);
  Harness h({}, settings);
  ASSERT_FALSE(h.output->open());
  // The camera draws into the configured size meanwhile.
  EXPECT_EQ(h.output->format().frameBytes(), 1280u * 720 * 2);
  std::vector<std::uint8_t> picture(h.output->format().frameBytes(), 5);
  // The clock stands still, so these five writes fall within the reopen interval. The step of 3 s
  // after them makes one new attempt due, which meets the same problem and must not log it again.
  for (int i = 0; i < 5; ++i) h.output->writeFrame(picture.data());
  h.now += std::chrono::seconds(3);
  h.output->writeFrame(picture.data());
  // The same problem is written once, however often it is found again.
  EXPECT_EQ(
      std::count_if(h.log.begin(), h.log.end(),
                    [](const std::string& l) { return l.find("no camera device") != std::string::npos; }),
      1);
  EXPECT_FALSE(h.output->state().open);
  EXPECT_NE(h.output->state().problem.find(V4L2Output::modprobeCommand("Framewell")), std::string::npos);

  // The module is loaded: the next attempt opens it, writes, and the problem is gone.
  h.fake->nodes["/dev/video10"] = {"Framewell", kOutputOnly, V4L2_CAP_VIDEO_OUTPUT};
  h.now += std::chrono::seconds(3);
  h.output->writeFrame(picture.data());
  EXPECT_EQ(h.fake->written.size(), 1u);
  EXPECT_EQ(h.output->state(), (OutputState{true, std::nullopt, {}, CameraOutputKind::V4L2, "/dev/video10"}))
      << "0.12 cannot tell its readers";
}

TEST(PluginV4L2, CountsReadersFromTheModulesUsageEvents) {
  Harness h({{"/dev/video10", {"Framewell", kOutputOnly, V4L2_CAP_VIDEO_OUTPUT}}});
  h.fake->nodes["/dev/video10"].usageEvents = true;
  // Queued before open(), because the output has to read the first count while opening: the state
  // is checked before any picture is written.
  h.fake->nodes["/dev/video10"].pendingUsage = {0};  // the initial state, sent on subscribing
  ASSERT_TRUE(h.output->open());
  EXPECT_EQ(h.output->state().readers, std::optional<std::uint32_t>(0));
  std::vector<std::uint8_t> picture(h.output->format().frameBytes(), 5);
  // Both events must be taken during one writeFrame(), and the last one wins: the state goes from
  // 0 to 2. Reading one event per picture would leave it at 1.
  h.fake->nodes["/dev/video10"].pendingUsage = {1, 2};
  h.output->writeFrame(picture.data());
  EXPECT_EQ(h.output->state().readers, std::optional<std::uint32_t>(2));
  h.fake->nodes["/dev/video10"].pendingUsage = {0};
  h.output->writeFrame(picture.data());
  EXPECT_EQ(h.output->state().readers, std::optional<std::uint32_t>(0));
}

TEST(PluginV4L2, StartsTheStreamOnModulesThatTrackOnlyStreamingWriters) {
  // v4l2loopback 0.12 forgets a writer that only writes: after it closes, the device offers
  // neither capture nor output until the module is reloaded.
  for (const auto& [version, streamon] : {std::pair{"0.12.7", true}, {"0.13.2", false}, {"", true}}) {
    Harness h({{"/dev/video10", {"Framewell", kOutputOnly, V4L2_CAP_VIDEO_OUTPUT}}});
    h.fake->version = version;
    ASSERT_TRUE(h.output->open());
    EXPECT_EQ(std::count(h.fake->calls.begin(), h.fake->calls.end(), "STREAMON"), streamon ? 1 : 0)
        << version;
  }
}

// Stands for the PipeWire node: whether it could be published, and what it was given.
struct FakeNodes {
  bool daemonRuns = true;
  // `made` only grows while `alive` falls again on destruction, so together they tell a node that
  // was never created from one that was withdrawn.
  int made = 0;
  int alive = 0;
  std::vector<std::size_t> written;  // the sizes of the pictures handed over
};

class FakePipeWire final : public CameraOutput {
 public:
  explicit FakePipeWire(FakeNodes& nodes) : nodes_(nodes) {
    ++nodes_.made;
    ++nodes_.alive;
  }
  ~FakePipeWire() override { --nodes_.alive; }
  Status open() override {
    open_ = nodes_.daemonRuns;
    return open_ ? Status{} : Status{Error{"no PipeWire"}};
  }
  // Smaller than the 640x480 of the V4L2 side, so the size alone shows which output a picture was
  // meant for: 320 * 240 * 2 = 153600 bytes against 614400.
  OutputFormat format() const override { return {320, 240, 640, kPixelFormat_422YpCbCr8_yuvs}; }
  // Only a pointer arrives, so the size recorded is the one this output expects, not one measured
  // from the buffer.
  void writeFrame(const std::uint8_t*) override { nodes_.written.push_back(format().frameBytes()); }
  OutputState state() const override {
    OutputState s;
    s.kind = CameraOutputKind::PipeWire;
    s.name = "framewell-camera";
    // Checks the daemon again on each call, so clearing daemonRuns also makes an already opened
    // node report itself closed.
    s.open = open_ && nodes_.daemonRuns;
    s.readers = 0;
    if (!s.open) s.problem = "PipeWire is not running for this user: start it";
    return s;
  }

 private:
  FakeNodes& nodes_;
  bool open_ = false;
};

// `output` is declared last and so destroyed first: the fake node's destructor still counts down
// in `nodes`, and the clock and log function use `now` and `log`. Moving it up would break that.
struct AutoHarness {
  FakeV4L2* fake;
  FakeNodes nodes;
  std::vector<std::string> log;
  std::chrono::steady_clock::time_point now{};
  std::unique_ptr<AutoOutput> output;

  explicit AutoHarness(std::map<std::string, FakeV4L2::Node> devices, bool watching) {
    auto device = std::make_unique<FakeV4L2>();
    fake = device.get();
    fake->nodes = std::move(devices);
    fake->watching = watching;
    V4L2Output::Settings v4l2;
    v4l2.width = 640;
    v4l2.height = 480;
    v4l2.clock = [this] { return now; };
    auto logTo = [this](const std::string& l) { log.push_back(l); };
    output = std::make_unique<AutoOutput>(
        AutoOutput::Settings{std::chrono::seconds(3), [this] { return now; }},
        std::make_unique<V4L2Output>(v4l2, std::move(device), logTo),
        [this](LogFunction) { return std::make_unique<FakePipeWire>(nodes); }, logTo);
  }
  // One picture as the camera hands it over: drawn in the format asked for just before.
  void picture() {
    // The format is asked for anew each time because writeFrame() may switch outputs; a buffer
    // kept from before the switch would be too small for the larger format.
    std::vector<std::uint8_t> bytes(output->format().frameBytes());
    output->writeFrame(bytes.data());
  }
};

const FakeV4L2::Node kLoopback{"Framewell", kOutputOnly, V4L2_CAP_VIDEO_OUTPUT};

TEST(PluginAutoOutput, TakesTheLabelledDeviceAndThenPublishesNoPipeWireNode) {
  // A device held by another writer counts too: it is the camera's, and what is wrong with it
  // is reported rather than hidden behind a second camera.
  for (const auto& [what, node, open] :
       {std::tuple{"free", kLoopback, true},
        std::tuple{"held by another writer", FakeV4L2::Node{"Framewell", kWebcam, kWebcam}, false}}) {
    // With `watching` on and `changed` never set, nothing reports a new device here. Even 10 s
    // later no PipeWire node may have been made, also when the labelled device refused to open.
    AutoHarness h({{"/dev/video0", {"Integrated Webcam", kWebcam, kWebcam}}, {"/dev/video10", node}}, true);
    EXPECT_EQ(bool(h.output->open()), open) << what;
    EXPECT_EQ(h.output->choice(), AutoOutput::Choice::V4L2) << what;
    for (int i = 0; i < 3; ++i) h.picture();
    h.now += std::chrono::seconds(10);
    h.picture();
    EXPECT_EQ(h.nodes.made, 0) << what;
    const std::vector<OutputState> states = h.output->states();
    ASSERT_EQ(states.size(), 1u) << what;
    EXPECT_EQ(states[0].kind, CameraOutputKind::V4L2);
    EXPECT_EQ(states[0].name, "/dev/video10");
    EXPECT_EQ(states[0].open, open) << what;
  }
  AutoHarness h({{"/dev/video0", {"Integrated Webcam", kWebcam, kWebcam}}, {"/dev/video10", kLoopback}},
                true);
  // Where the kernel names the devices, another camera is never opened to find ours.
  h.fake->sysfsNames = true;
  ASSERT_TRUE(h.output->open());
  h.picture();
  ASSERT_EQ(h.fake->written.size(), 1u);
  EXPECT_EQ(h.fake->written[0].size(), 640u * 480 * 2);
  EXPECT_EQ(std::count(h.fake->calls.begin(), h.fake->calls.end(), "open /dev/video0"), 0);
}

TEST(PluginAutoOutput, UsesPipeWireWithoutADeviceAndSwitchesWhenOneAppears) {
  for (const bool watching : {true, false}) {
    SCOPED_TRACE(watching ? "watching /dev" : "looking every 3 s");
    AutoHarness h({{"/dev/video0", {"Integrated Webcam", kWebcam, kWebcam}}}, watching);
    ASSERT_TRUE(h.output->open());
    EXPECT_EQ(h.output->choice(), AutoOutput::Choice::PipeWire);
    EXPECT_EQ(h.output->format().width, 320);
    // Taken after open(), so that any later growth means a device was opened while nothing called
    // for it.
    const std::size_t callsBefore = h.fake->calls.size();
    for (int i = 0; i < 5; ++i) h.picture();
    EXPECT_EQ(h.nodes.written, std::vector<std::size_t>(5, 320u * 240 * 2));
    ASSERT_EQ(h.output->states().size(), 1u);
    EXPECT_EQ(h.output->states()[0].name, "framewell-camera");

    // The module is loaded while the camera runs.
    h.fake->nodes["/dev/video10"] = kLoopback;
    // Set in both rounds, but without a watch devicesChanged() answers false, so there only the
    // clock can lead to the new device.
    h.fake->changed = true;
    if (!watching) {
      h.picture();
      EXPECT_EQ(h.output->choice(), AutoOutput::Choice::PipeWire) << "not yet due";
      EXPECT_EQ(h.fake->calls.size(), callsBefore) << "no device was opened between checks";
      h.now += std::chrono::seconds(3);
    } else {
      EXPECT_EQ(h.fake->calls.size(), callsBefore) << "no device is opened while nothing changes";
    }
    h.picture();  // drawn for PipeWire: not written to the device
    EXPECT_EQ(h.output->choice(), AutoOutput::Choice::V4L2);
    EXPECT_EQ(h.nodes.alive, 0) << "the PipeWire node is withdrawn";
    // The picture that triggers the switch is dropped: its buffer holds 153600 bytes, and writing
    // it as 640x480 would read past its end. The next one is drawn in the new format and is the
    // first to arrive.
    EXPECT_TRUE(h.fake->written.empty());
    h.picture();
    ASSERT_EQ(h.fake->written.size(), 1u);
    EXPECT_EQ(h.fake->written[0].size(), 640u * 480 * 2);
    EXPECT_EQ(h.output->states()[0].name, "/dev/video10");
    EXPECT_EQ(h.nodes.made, 1);
  }
}

TEST(PluginAutoOutput, WithNeitherSaysHowToGetEachAndTakesTheFirstThatComes) {
  // Watching, but `changed` stays false, so what brings PipeWire in below can only be the timed
  // check.
  AutoHarness h({}, true);
  h.nodes.daemonRuns = false;
  EXPECT_FALSE(h.output->open());
  EXPECT_EQ(h.output->choice(), AutoOutput::Choice::None);
  const std::vector<OutputState> states = h.output->states();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].kind, CameraOutputKind::V4L2);
  EXPECT_FALSE(states[0].open);
  EXPECT_NE(states[0].problem.find(V4L2Output::modprobeCommand("Framewell")), std::string::npos)
      << states[0].problem;
  EXPECT_EQ(states[1].kind, CameraOutputKind::PipeWire);
  EXPECT_FALSE(states[1].open);
  EXPECT_NE(states[1].problem.find("PipeWire is not running"), std::string::npos);

  // PipeWire starts: taken at the next check, without a change in /dev.
  h.nodes.daemonRuns = true;
  h.picture();
  EXPECT_EQ(h.output->choice(), AutoOutput::Choice::None) << "not yet due";
  h.now += std::chrono::seconds(3);
  h.picture();
  EXPECT_EQ(h.output->choice(), AutoOutput::Choice::PipeWire);
  // Exactly one node is left, so nodes from failed attempts must have been destroyed.
  EXPECT_EQ(h.nodes.alive, 1);
  h.picture();
  // Just the last picture counts: the one that led to the switch was drawn before PipeWire was
  // chosen and is not handed over.
  EXPECT_EQ(h.nodes.written.size(), 1u);
}

}  // namespace
}  // namespace fw
