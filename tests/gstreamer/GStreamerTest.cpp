// The GStreamer plug-in in real pipelines: framewellsink read back through the frame client,
// the routes of docs/publishing.md, framewellcamsrc receiving from the real framewell, and the
// installed plug-in found by gst-inspect-1.0. (The V4L2 camera route runs in the virtual
// machine's tests, tests/vm, where there is a V4L2 device.)

#include "platform/foundation/Preferences.h"
#include "platform/sharing/Syphon.h"
#include "platform/video/Convert.h"
#include "tests/gstreamer/LocalRtspServer.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/RawService.h"
#include "tests/support/Commands.h"
#include "tests/support/SourceReader.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <signal.h>

#include <future>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace fw {
namespace {

test::IsolatedEnvironment& environment() {
  test::IsolatedEnvironment& env = test::processEnvironment();
  static const bool initialised = [&env] {
    // This build's plug-in, and a registry of this test's own so that no stale one is used.
    qputenv("GST_PLUGIN_PATH", FRAMEWELL_GST_PLUGIN_DIR);
    qputenv("GST_REGISTRY", (env.homeDir() + "/gst-registry.bin").toLocal8Bit());
    // Plug-ins are looked at in this process, not in GStreamer's helper program: a sanitizer
    // build's plug-in only loads into an instrumented process.
    qputenv("GST_REGISTRY_FORK", "no");
    gst_init(nullptr, nullptr);
    return true;
  }();
  (void)initialised;
  return env;
}

bool listed(const QString& id) {
  for (const ServerDescription& d : SyphonServerDirectory::sharedDirectory().servers()) {
    if (d.value(SyphonServerDescriptionUUIDKey).toString() == id) return true;
  }
  return false;
}

// A pipeline from a gst-launch-1.0 description, set to NULL and freed at the end of its scope.
class Pipeline {
 public:
  explicit Pipeline(const std::string& description) {
    GError* error = nullptr;
    pipeline_ = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) {
      ADD_FAILURE() << description << ": " << error->message;
      g_error_free(error);
    }
  }
  ~Pipeline() {
    if (pipeline_ != nullptr) {
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      gst_object_unref(pipeline_);
    }
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  bool ok() const { return pipeline_ != nullptr; }
  GstStateChangeReturn stop() { return gst_element_set_state(pipeline_, GST_STATE_NULL); }
  void sendEos() { gst_element_send_event(pipeline_, gst_event_new_eos()); }
  GstStateChangeReturn play() { return gst_element_set_state(pipeline_, GST_STATE_PLAYING); }
  GstElement* element(const char* name) {
    GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline_), name);
    if (e != nullptr) gst_object_unref(e);  // the pipeline keeps it alive
    return e;
  }
  // The text of the first error message on the bus within `timeout`, if any.
  std::optional<std::string> error(std::chrono::milliseconds timeout) {
    GstBus* bus = gst_element_get_bus(pipeline_);
    GstMessage* m =
        gst_bus_timed_pop_filtered(bus, GstClockTime(timeout.count()) * GST_MSECOND, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    if (m == nullptr) return std::nullopt;
    GError* e = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(m, &e, &debug);
    std::string text = std::string(e->message) + " (" + (debug ? debug : "") + ")";
    g_error_free(e);
    g_free(debug);
    gst_message_unref(m);
    return text;
  }
  bool eos(std::chrono::milliseconds timeout) {
    GstBus* bus = gst_element_get_bus(pipeline_);
    GstMessage* m = gst_bus_timed_pop_filtered(bus, GstClockTime(timeout.count()) * GST_MSECOND,
                                               GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    const bool isEos = m != nullptr && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
    if (m != nullptr) gst_message_unref(m);
    return isEos;
  }

 private:
  GstElement* pipeline_ = nullptr;
};

// One pulled frame: its caps' size and format and its rows, packed.
struct Pulled {
  int width = 0, height = 0;
  std::string format;
  std::vector<std::uint8_t> bytes;
  GstClockTime pts = GST_CLOCK_TIME_NONE;
};

std::optional<Pulled> pull(GstElement* appsink, std::chrono::milliseconds timeout) {
  GstSample* sample =
      gst_app_sink_try_pull_sample(GST_APP_SINK(appsink), GstClockTime(timeout.count()) * GST_MSECOND);
  if (sample == nullptr) return std::nullopt;
  GstVideoInfo info;
  Pulled out;
  GstCaps* caps = gst_sample_get_caps(sample);
  // Encoded video has its size in its caps only.
  gst_structure_get_int(gst_caps_get_structure(caps, 0), "width", &out.width);
  gst_structure_get_int(gst_caps_get_structure(caps, 0), "height", &out.height);
  if (gst_video_info_from_caps(&info, caps)) {
    out.width = GST_VIDEO_INFO_WIDTH(&info);
    out.height = GST_VIDEO_INFO_HEIGHT(&info);
    out.format = gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info));
    GstVideoFrame frame;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    out.pts = GST_BUFFER_PTS(buffer);
    if (gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
      const int rowBytes = GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, 0) * out.width;
      const int row = out.format == "UYVY" ? out.width * 2 : rowBytes;
      for (int y = 0; y < out.height; ++y) {
        const auto* p = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                        std::size_t(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        out.bytes.insert(out.bytes.end(), p, p + row);
      }
      gst_video_frame_unmap(&frame);
    }
  }
  gst_sample_unref(sample);
  return out;
}

// videotestsrc's SMPTE bars at this size, BGRA, rows packed: what the sink should publish. Only
// the seven bars of the top two thirds are fixed; the bottom right changes from frame to frame.
std::vector<std::uint8_t> smpteBars(int width, int height) {
  Pipeline reference("videotestsrc pattern=smpte num-buffers=1 ! video/x-raw,format=BGRA,width=" +
                     std::to_string(width) + ",height=" + std::to_string(height) + " ! appsink name=out");
  reference.play();
  const auto frame = pull(reference.element("out"), 5s);
  EXPECT_TRUE(frame);
  return frame ? frame->bytes : std::vector<std::uint8_t>{};
}

int barRows(int height) { return height * 2 / 3; }

// Pixels of the bars of `got` that differ from the BGRA `want`, alpha included.
int differences(const test::Picture& got, const std::vector<std::uint8_t>& want) {
  int wrong = 0;
  const std::size_t pixels = std::size_t(got.width) * barRows(int(got.height));
  for (std::size_t i = 0; i < pixels && i * 4 + 3 < want.size(); ++i) {
    const std::uint32_t w = std::uint32_t(want[i * 4 + 3]) << 24 | std::uint32_t(want[i * 4 + 2]) << 16 |
                            std::uint32_t(want[i * 4 + 1]) << 8 | want[i * 4];
    if (got.argb[i] != w && ++wrong <= 3) {
      ADD_FAILURE() << "pixel " << i % got.width << "," << i / got.width << " is " << std::hex << got.argb[i]
                    << " not " << w;
    }
  }
  return wrong;
}

// The largest difference, over the channels of the seven bars, between `got` and the BGRA
// `want`, each the mean of a square of 8 x 8 pixels at a bar's centre: the check for a route
// that compresses the picture on its way.
int barsOff(const test::Picture& got, const std::vector<std::uint8_t>& want) {
  if (std::size_t(got.width) * got.height * 4 != want.size()) return 255;
  int worst = 0;
  const std::uint32_t y0 = got.height / 3 - 4;
  for (int bar = 0; bar < 7; ++bar) {
    const std::uint32_t x0 = got.width * std::uint32_t(2 * bar + 1) / 14 - 4;
    for (int c = 0; c < 3; ++c) {
      int sumGot = 0, sumWant = 0;
      for (std::uint32_t y = y0; y < y0 + 8; ++y)
        for (std::uint32_t x = x0; x < x0 + 8; ++x) {
          const std::size_t i = std::size_t(y) * got.width + x;
          sumGot += int(got.argb[i] >> (8 * c) & 0xFF);
          sumWant += want[i * 4 + std::size_t(c)];
        }
      worst = std::max(worst, std::abs(sumGot - sumWant) / 64);
    }
  }
  return worst;
}

void setCaps(Pipeline& pipeline, const std::string& caps) {
  GstCaps* c = gst_caps_from_string(caps.c_str());
  g_object_set(pipeline.element("caps"), "caps", c, nullptr);
  gst_caps_unref(c);
}

TEST(FramewellSink, PublishesWhatItReceivesAndFollowsSizeChanges) {
  environment();
  Pipeline pipeline(
      "videotestsrc pattern=smpte is-live=true ! capsfilter name=caps "
      "caps=video/x-raw,format=BGRx,width=64,height=48,framerate=30/1 ! "
      "framewellsink name=sink source-id=sink-sizes source-name=Bars app-name=Tests");
  ASSERT_TRUE(pipeline.ok());
  ASSERT_NE(pipeline.play(), GST_STATE_CHANGE_FAILURE);
  ASSERT_TRUE(test::waitUntil([] { return listed("sink-sizes"); }, 5s));
  test::SourceReader reader("sink-sizes");
  ASSERT_TRUE(reader.ok()) << "no GL context (run under Xvfb)";

  // BGRx goes out as opaque BGRA; then BGRA of another size, on the same connection, so the
  // source was never withdrawn in between.
  struct Step {
    const char* format;
    int width, height;
  };
  for (const Step& step : {Step{"BGRx", 64, 48}, Step{"BGRA", 40, 30}, Step{"BGRx", 33, 7}}) {
    SCOPED_TRACE(std::string(step.format) + " " + std::to_string(step.width) + "x" +
                 std::to_string(step.height));
    setCaps(pipeline, std::string("video/x-raw,format=") + step.format +
                          ",width=" + std::to_string(step.width) + ",height=" + std::to_string(step.height) +
                          ",framerate=30/1");
    const auto got = reader.waitForFrame(10s, [&](const test::Picture& p) {
      return p.width == std::uint32_t(step.width) && p.height == std::uint32_t(step.height);
    });
    ASSERT_TRUE(got) << pipeline.error(0ms).value_or("no frame of that size");
    EXPECT_EQ(differences(*got, smpteBars(step.width, step.height)), 0);
  }
  guint readers = 0;
  g_object_get(pipeline.element("sink"), "readers", &readers, nullptr);
  EXPECT_EQ(readers, 1u);

  pipeline.sendEos();
  EXPECT_TRUE(test::waitUntil([] { return !listed("sink-sizes"); }, 5s)) << "EOS withdraws the source";
}

TEST(FramewellSink, ATakenIdIsAnErrorMessageAndStoppingWithdraws) {
  environment();
  const std::string launch = "videotestsrc is-live=true ! framewellsink name=sink source-id=sink-twice";
  Pipeline first(launch);
  ASSERT_NE(first.play(), GST_STATE_CHANGE_FAILURE);
  ASSERT_TRUE(test::waitUntil([] { return listed("sink-twice"); }, 5s));

  Pipeline second(launch);
  EXPECT_EQ(second.play(), GST_STATE_CHANGE_FAILURE);
  const auto error = second.error(5s);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("Cannot publish the Framewell source"), std::string::npos) << *error;
  EXPECT_NE(error->find("already uses the id sink-twice"), std::string::npos) << *error;
  EXPECT_TRUE(listed("sink-twice")) << "the first one keeps publishing";

  EXPECT_EQ(first.stop(), GST_STATE_CHANGE_SUCCESS);
  EXPECT_TRUE(test::waitUntil([] { return !listed("sink-twice"); }, 5s)) << "state NULL withdraws the source";
}

// The routes of docs/publishing.md, each as the pipeline a user pastes (without
// "gst-launch-1.0"), read back by the frame client. The network routes come from servers on
// 127.0.0.1: a file over HTTP, and over RTSP the SMPTE bars in H.264, as network cameras send.
TEST(PublishingRoutes, EachRouteReachesAReader) {
  environment();
  test::TempDir dir;
  const QString movie = dir.filePath("movie.webm");
  {
    Pipeline make(
        "videotestsrc pattern=ball num-buffers=60 ! video/x-raw,width=160,height=120,framerate=30/1 ! "
        "vp8enc deadline=1 ! webmmux ! filesink location=" +
        movie.toStdString());
    ASSERT_NE(make.play(), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(make.eos(30s)) << make.error(0ms).value_or("");
  }
  QFile file(movie);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  test::LocalHttpServer http;
  http.route("/movie.webm", 200, file.readAll().toStdString());
  test::LocalRtspServer rtsp(
      "/bars",
      "( videotestsrc pattern=smpte is-live=true ! "
      "video/x-raw,width=320,height=240,framerate=30/1 ! "
      "x264enc tune=zerolatency speed-preset=ultrafast threads=1 ! rtph264pay name=pay0 pt=96 )");
  ASSERT_TRUE(rtsp.ok()) << "the RTSP server cannot listen on 127.0.0.1";

  struct Route {
    const char* name;
    std::string launch;
    std::uint32_t width, height;
    int barsTolerance;  // how far the SMPTE bars may be off; -1: another picture
  };
  const Route routes[] = {
      {"test-pattern", "videotestsrc ! videoconvert ! framewellsink", 320, 240, 0},
      {"file", "filesrc location=" + movie.toStdString() + " ! decodebin ! videoconvert ! framewellsink", 160,
       120, -1},
      {"screen", "ximagesrc use-damage=false ! videoconvert ! framewellsink", 0, 0, -1},
      {"http",
       "souphttpsrc location=" + http.url("/movie.webm").toStdString() +
           " ! decodebin ! videoconvert ! framewellsink",
       160, 120, -1},
      // The bars' flat colours come through H.264 and its 4:2:0 chroma within a few steps.
      {"rtsp", "rtspsrc location=" + rtsp.url() + " ! decodebin ! videoconvert ! framewellsink", 320, 240, 6},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    const QString id = QStringLiteral("route-%1").arg(route.name);
    Pipeline pipeline(route.launch + " source-id=" + id.toStdString() + " source-name=" + route.name);
    ASSERT_TRUE(pipeline.ok());
    ASSERT_NE(pipeline.play(), GST_STATE_CHANGE_FAILURE) << pipeline.error(0ms).value_or("");
    ASSERT_TRUE(test::waitUntil([&] { return listed(id); }, 5s));
    test::SourceReader reader(id);
    ASSERT_TRUE(reader.ok()) << "no GL context (run under Xvfb)";
    const auto got = reader.waitForFrame(15s);
    ASSERT_TRUE(got) << pipeline.error(0ms).value_or("no frame");
    if (route.width != 0) {
      EXPECT_EQ(got->width, route.width);
      EXPECT_EQ(got->height, route.height);
    } else {
      EXPECT_GT(got->width, 0u) << "the screen, at its size";
    }
    if (route.barsTolerance >= 0) {
      const int off = barsOff(*got, smpteBars(int(got->width), int(got->height)));
      std::printf("route %s: bars off by at most %d\n", route.name, off);
      EXPECT_LE(off, route.barsTolerance);
    }
  }
}

// The PipeWire route: another program's video node (here gst-launch-1.0 with pipewiresink, the
// bars in BGRx) on a PipeWire daemon of this test's own, read by pipewiresrc as the user pastes
// it, with the node's id from pw-cli. No session manager runs here to link the two, so the test
// links them with pw-link, as one would by hand; the pixels must arrive unchanged.
TEST(PublishingRoutes, APipeWireNodeReachesAReader) {
  test::IsolatedEnvironment& env = environment();
  for (const char* program : {"/usr/bin/pipewire", "/usr/bin/pw-cli", "/usr/bin/pw-link"}) {
    if (!QFileInfo::exists(program)) GTEST_SKIP() << program << " is not installed (pipewire, pipewire-bin)";
  }
  for (const char* element : {"pipewiresrc", "pipewiresink"}) {
    GstElementFactory* factory = gst_element_factory_find(element);
    if (factory == nullptr) GTEST_SKIP() << "GStreamer has no " << element << " (gstreamer1.0-pipewire)";
    gst_object_unref(factory);
  }
  test::ChildProcess daemon("/usr/bin/pipewire", {});
  const QString socket = env.runtimeDir() + "/pipewire-0";
  if (!test::waitUntil([&] { return test::unixSocketAccepts(socket) || !daemon.running(); }, 10s) ||
      !test::unixSocketAccepts(socket))
    GTEST_SKIP() << "the PipeWire daemon did not come up: " << daemon.standardError().toStdString();

  // The publishing program has GStreamer's plug-ins only, with a registry of its own.
  test::ChildProcess publisher(
      "/usr/bin/gst-launch-1.0",
      {"videotestsrc", "pattern=smpte", "is-live=true", "!",
       "video/x-raw,format=BGRx,width=320,height=240,framerate=30/1", "!", "pipewiresink", "mode=provide",
       "stream-properties=props,node.name=fw-route-bars,media.class=Video/Source,media.type=Video"},
      {"GST_PLUGIN_PATH=", "GST_REGISTRY=" + env.homeDir() + "/publisher-registry.bin"});
  // pw-cli prints each node as "\tid N, type PipeWire:Interface:Node/3" and its properties below.
  QString node;
  const QRegularExpression entry(
      "\\bid (\\d+), type PipeWire:Interface:Node[^\\n]*\\n(?:[^\\n]*=[^\\n]*\\n)*?"
      "\\s*node\\.name = \"fw-route-bars\"");
  QString nodes;
  if (!test::waitUntil(
          [&] {
            nodes = test::runToEnd("/usr/bin/pw-cli", {"ls", "Node"}).output;
            node = entry.match(nodes).captured(1);
            return !node.isEmpty() || !publisher.running();
          },
          20s) ||
      node.isEmpty())
    GTEST_SKIP() << "the publisher's PipeWire node did not come up: "
                 << publisher.standardError().toStdString() << nodes.toStdString();

  Pipeline pipeline("pipewiresrc path=" + node.toStdString() +
                    " client-name=fw-route-reader ! videoconvert ! framewellsink source-id=route-pipewire "
                    "source-name=PipeWire");
  ASSERT_TRUE(pipeline.ok());
  // pipewiresrc holds the change to PLAYING until its stream is linked (for 30 s at most).
  std::future<GstStateChangeReturn> playing = std::async(std::launch::async, [&] { return pipeline.play(); });
  ASSERT_TRUE(test::waitUntil([] { return listed("route-pipewire"); }, 5s));
  test::SourceReader reader("route-pipewire");
  ASSERT_TRUE(reader.ok()) << "no GL context (run under Xvfb)";

  // The reader's port appears once its stream is connected; then the link is made once.
  QString ports;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        ports = test::runToEnd("/usr/bin/pw-link", {"--input"}).output;
        return ports.contains("fw-route-reader:in_0");
      },
      20s))
      << ports.toStdString() << pipeline.error(0ms).value_or("");
  const test::Finished link =
      test::runToEnd("/usr/bin/pw-link", {"fw-route-bars:out_0", "fw-route-reader:in_0"});
  if (link.exitCode != 0) {
    playing.wait();
    GTEST_SKIP() << "pw-link cannot link the two nodes: " << link.output.toStdString();
  }
  ASSERT_NE(playing.get(), GST_STATE_CHANGE_FAILURE) << pipeline.error(0ms).value_or("");

  const auto got = reader.waitForFrame(15s);
  ASSERT_TRUE(got) << pipeline.error(0ms).value_or("no frame");
  EXPECT_EQ(got->width, 320u);
  EXPECT_EQ(got->height, 240u);
  EXPECT_EQ(differences(*got, smpteBars(320, 240)), 0);
}

// framewellsink -> the real framewell -> framewellcamsrc: the camera client gets the bars as
// 2vuy with their size, follows a size change, and the recording pipeline writes a file.
TEST(CameraSource, ReceivesWhatFramewellSendsAndFollowsSizeChanges) {
  test::IsolatedEnvironment& env = environment();
  {
    Preferences preferences(QDir(env.configDir()).filePath("Framewell.conf"));
    preferences.setValue(QStringLiteral("MirrorKey"), false);
    preferences.sync();
  }
  Pipeline source(
      "videotestsrc pattern=smpte is-live=true ! capsfilter name=caps "
      "caps=video/x-raw,format=BGRA,width=64,height=48,framerate=30/1 ! framewellsink source-id=cam-bars");
  ASSERT_NE(source.play(), GST_STATE_CHANGE_FAILURE);
  ASSERT_TRUE(test::waitUntil([] { return listed("cam-bars"); }, 5s));

  std::optional<Pipeline> camera;
  camera.emplace("framewellcamsrc ! appsink name=out sync=false max-buffers=4 drop=true");
  ASSERT_NE(camera->play(), GST_STATE_CHANGE_FAILURE);
  test::ChildProcess app(test::bin("framewell"), {});

  for (const auto& [w, h] : {std::pair{64, 48}, std::pair{40, 30}, std::pair{1280, 720}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    setCaps(source, "video/x-raw,format=BGRA,width=" + std::to_string(w) + ",height=" + std::to_string(h) +
                        ",framerate=30/1");
    const std::vector<std::uint8_t> bars = smpteBars(w, h);
    std::vector<std::uint8_t> want(std::size_t(w) * barRows(h) * 2);
    ASSERT_TRUE(convertBGRAToUYVY(bars.data(), w * 4, want.data(), w * 2, w, barRows(h)));
    std::optional<Pulled> got;
    ASSERT_TRUE(test::waitUntil(
        [&] {
          got = pull(camera->element("out"), 100ms);
          return got && got->width == w && got->height == h &&
                 std::equal(want.begin(), want.end(), got->bytes.begin());
        },
        30s))
        << "framewell: " << app.standardOutput().toStdString() << app.standardError().toStdString()
        << (got ? " last " + std::to_string(got->width) + "x" + std::to_string(got->height) : " nothing");
    EXPECT_EQ(got->format, "UYVY");
    EXPECT_TRUE(GST_CLOCK_TIME_IS_VALID(got->pts)) << "frames carry their time";
  }
  camera.reset();

  // The recording route of docs/publishing.md, at an HD size, where a reader told nothing takes
  // the pictures for BT.709: the file says what they are, and ffmpeg decodes the bars' colours.
  constexpr int kHdWidth = 1280, kHdHeight = 720;
  test::TempDir dir;
  const std::string recording = dir.filePath("camera.mp4").toStdString();
  {
    Pipeline record("framewellcamsrc num-buffers=15 ! videoconvert ! x264enc ! mp4mux ! filesink location=" +
                    recording);
    ASSERT_NE(record.play(), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(record.eos(30s)) << record.error(0ms).value_or("");
  }
  Pipeline playback("filesrc location=" + recording + " ! qtdemux ! appsink name=out sync=false");
  ASSERT_NE(playback.play(), GST_STATE_CHANGE_FAILURE);
  const auto recorded = pull(playback.element("out"), 10s);
  ASSERT_TRUE(recorded) << playback.error(0ms).value_or("no video in the file");
  EXPECT_EQ(recorded->width, kHdWidth);
  EXPECT_EQ(recorded->height, kHdHeight);
  const QString decoded = dir.filePath("camera.rgb");
  const test::Finished ffmpeg =
      test::runToEnd("ffmpeg", {"-hide_banner", "-loglevel", "error", "-i", QString::fromStdString(recording),
                                "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-y", decoded});
  ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output.toStdString();
  QFile file(decoded);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray rgb = file.readAll();
  ASSERT_EQ(rgb.size(), kHdWidth * kHdHeight * 3);
  const std::vector<std::uint8_t> bars = smpteBars(kHdWidth, kHdHeight);
  for (int bar = 0; bar < 7; ++bar) {
    const std::size_t at = std::size_t(kHdHeight / 3) * kHdWidth + std::size_t(kHdWidth * (2 * bar + 1) / 14);
    for (int c = 0; c < 3; ++c) {
      const int got = static_cast<std::uint8_t>(rgb[qsizetype(at * 3) + c]);
      const int want = bars[at * 4 + std::size_t(2 - c)];  // BGRA
      EXPECT_NEAR(got, want, 6) << "bar " << bar << " channel "
                                << "RGB"[c];
    }
  }
  app.signal(SIGTERM);
  EXPECT_TRUE(app.wait(20s).has_value());
}

// A server that takes every connection and hangs up at once is asked less and less often:
// 100, 200, 400 and 800 ms apart at the soonest, so at most five registrations in the 2 s from
// the first one (before, the source asked again at once, hundreds of times a second).
TEST(CameraSource, AsksAServerThatHangsUpOnEveryRegistrationLessAndLessOften) {
  environment();
  test::RawService service("test.hangup");
  Pipeline camera("framewellcamsrc service-name=test.hangup ! fakesink");
  ASSERT_NE(camera.play(), GST_STATE_CHANGE_FAILURE);
  UniqueFd first = service.accept(20s);
  ASSERT_TRUE(first);
  first.reset();
  int registrations = 1;
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until)
    if (UniqueFd again = service.accept(50ms)) ++registrations;
  EXPECT_LE(registrations, 5);
  // It does keep asking.
  if (registrations == 1) {
    EXPECT_TRUE(service.accept(20s));
  }
}

TEST(GStreamerPlugin, InstalledPluginShowsBothElementsWithTheirProperties) {
  if (FRAMEWELL_SANITIZED) {
    GTEST_SKIP() << "the sanitizer build's plug-in cannot load into the uninstrumented gst-inspect-1.0";
  }
  test::IsolatedEnvironment& env = environment();
  test::TempDir prefix;
  const test::Finished install = test::installBuild(prefix.path());
  ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();
  const QString pluginDir = prefix.filePath(FRAMEWELL_LIBDIR "/gstreamer-1.0");
  const QStringList gstEnv{"GST_PLUGIN_PATH=" + pluginDir,
                           "GST_REGISTRY=" + env.homeDir() + "/installed.bin"};
  struct Case {
    const char* element;
    QStringList says;
  };
  const Case cases[] = {
      {"framewellsink", {"source-name", "app-name", "source-id", "the element's name", "BGRx", pluginDir}},
      {"framewellcamsrc", {"service-name", "UYVY", "FRAMEWELL_INFO_FILE"}},
  };
  for (const Case& c : cases) {
    const test::Finished inspect = test::runToEnd("gst-inspect-1.0", {c.element}, gstEnv);
    ASSERT_EQ(inspect.exitCode, 0) << inspect.output.toStdString();
    for (const QString& text : c.says)
      EXPECT_TRUE(inspect.output.contains(text)) << c.element << ": " << text.toStdString();
  }
}

}  // namespace
}  // namespace fw
