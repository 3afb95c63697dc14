#include "gstreamer/FramewellCamSrc.h"

#include "output/client/FrameProtocolClient.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/InfoTable.h"

#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

GST_DEBUG_CATEGORY_STATIC(fw_framewell_cam_src_debug);
#define GST_CAT_DEFAULT fw_framewell_cam_src_debug

namespace {

enum Property { PropServiceName = 1 };

constexpr GstClockTime kRetryInterval = 100 * GST_MSECOND;
// A server that ends connections without a frame is asked again after a delay that starts at
// kRetryInterval and doubles up to this; a frame resets it.
constexpr GstClockTime kMaxRetryInterval = 2 * GST_SECOND;
// How long one wait for a message lasts before the loop looks at the source's state again.
constexpr std::chrono::milliseconds kWaitSlice{100};

// The plug-in service name: Framewell's information table's when FRAMEWELL_INFO_FILE names
// one with a valid name, else the name this build uses, as the application decides it.
std::string defaultServiceName() {
  if (const char* file = g_getenv("FRAMEWELL_INFO_FILE"); file != nullptr && *file != '\0') {
    if (const auto table = fw::readInfoTable(file))
      return fw::pluginServiceNameIn(*table, FRAMEWELL_PLUGIN_SERVICE_NAME);
  }
  return FRAMEWELL_PLUGIN_SERVICE_NAME;
}

struct SrcState {
  std::mutex mutex;  // guards serviceName against property calls
  std::string serviceName;
  std::unique_ptr<fw::FrameProtocolClient> client;
  GstPoll* poll = nullptr;  // woken by unlock()
  GstPollFD pollFd = GST_POLL_FD_INIT;
  std::uint32_t width = 0, height = 0, rateNumerator = 0, rateDenominator = 0;
  GstClockTime lastPts = GST_CLOCK_TIME_NONE;
  bool loggedWaiting = false;
  GstClockTime retryDelay = kRetryInterval;  // after the next end without a frame
};

}  // namespace

struct _FwFramewellCamSrc {
  GstPushSrc parent;
  SrcState* state;
};

G_DEFINE_TYPE(FwFramewellCamSrc, fw_framewell_cam_src, GST_TYPE_PUSH_SRC)

namespace {

GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) UYVY, width = (int) [ 1, 16384 ], "
                    "height = (int) [ 1, 16384 ], framerate = (fraction) [ 0/1, MAX ]"));

SrcState& stateOf(gpointer object) { return *FW_FRAMEWELL_CAM_SRC(object)->state; }

void dropClient(SrcState& s) {
  if (s.client) gst_poll_remove_fd(s.poll, &s.pollFd);
  s.client.reset();
}

// Waits for a server to take the registration; false when the element is unlocked (flushing).
bool connectClient(FwFramewellCamSrc* src, SrcState& s) {
  std::string name;
  {
    std::lock_guard lock(s.mutex);
    name = s.serviceName;
  }
  for (;;) {
    fw::Expected<std::unique_ptr<fw::FrameProtocolClient>> opened = fw::FrameProtocolClient::open(name);
    if (opened) {
      s.client = std::move(*opened);
      GST_INFO_OBJECT(src, "registered with the frame server %s", name.c_str());
      s.loggedWaiting = false;
      gst_poll_fd_init(&s.pollFd);
      s.pollFd.fd = s.client->fd();
      gst_poll_add_fd(s.poll, &s.pollFd);
      gst_poll_fd_ctl_read(s.poll, &s.pollFd, TRUE);
      return true;
    }
    if (!s.loggedWaiting) {
      GST_INFO_OBJECT(src, "waiting for the frame server %s: %s", name.c_str(),
                      opened.error().message.c_str());
      s.loggedWaiting = true;
    }
    if (gst_poll_wait(s.poll, kRetryInterval) < 0 && errno == EBUSY) return false;
  }
}

// Caps for a frame of this size and rate, renegotiated when they change.
bool negotiateFor(FwFramewellCamSrc* src, SrcState& s, std::uint32_t w, std::uint32_t h, std::uint32_t num,
                  std::uint32_t den) {
  if (w == s.width && h == s.height && num == s.rateNumerator && den == s.rateDenominator) return true;
  gint n = 0, d = 1;
  if (num != 0 && den != 0 && num <= G_MAXINT && den <= G_MAXINT) {
    gst_util_fraction_multiply(gint(num), gint(den), 1, 1, &n, &d);  // reduced
  }
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "UYVY", "width", G_TYPE_INT,
                                      gint(w), "height", G_TYPE_INT, gint(h), "framerate", GST_TYPE_FRACTION,
                                      n, d, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1,
                                      // What Framewell converts with, at every size: without it,
                                      // GStreamer takes HD sizes for BT.709 and shifts the colours.
                                      "colorimetry", G_TYPE_STRING, GST_VIDEO_COLORIMETRY_BT601, nullptr);
  GST_INFO_OBJECT(src, "frames of %ux%u at %u/%u: %" GST_PTR_FORMAT, w, h, num, den, caps);
  const bool ok = gst_base_src_set_caps(GST_BASE_SRC(src), caps);
  gst_caps_unref(caps);
  if (!ok) return false;
  s.width = w;
  s.height = h;
  s.rateNumerator = num;
  s.rateDenominator = den;
  return true;
}

// The frame's host-clock time on the pipeline's running time.
GstClockTime runningTimeOf(FwFramewellCamSrc* src, std::uint64_t timestampNs) {
  GstClock* clock = gst_element_get_clock(GST_ELEMENT(src));
  if (clock == nullptr) return GST_CLOCK_TIME_NONE;
  const GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  const std::uint64_t mono = fw::monotonicNanoseconds();
  // The frame's age, measured on the host clock, taken back from the pipeline clock's now.
  const std::uint64_t age = mono > timestampNs ? mono - timestampNs : 0;
  const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(src));
  const GstClockTime at = now > age ? now - age : 0;
  return at > base ? at - base : 0;
}

GstBuffer* bufferFor(const fw::ReceivedFrame& frame, std::uint32_t w, std::uint32_t h) {
  // GStreamer's UYVY rows are padded to four bytes; the frame's rows are back to back.
  const std::size_t row = std::size_t(w) * 2;
  const std::size_t stride = (row + 3) & ~std::size_t(3);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, stride * h, nullptr);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    gst_buffer_unref(buffer);
    return nullptr;
  }
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* to = map.data + y * stride;
    std::memcpy(to, frame.pixels.data() + y * row, row);
    if (stride != row) {
      // An odd width ends in Cb, Y' of a last pixel without its Cr: lend it the Cr of the pixel
      // pair before it (or neutral grey for a one-pixel row), and repeat its Y'.
      to[row] = w >= 3 ? to[row - 2] : 128;
      to[row + 1] = to[row - 1];
    }
  }
  gst_buffer_unmap(buffer, &map);
  return buffer;
}

GstFlowReturn srcCreate(GstPushSrc* push, GstBuffer** out) {
  auto* src = FW_FRAMEWELL_CAM_SRC(push);
  SrcState& s = *src->state;
  for (;;) {
    if (!s.client && !connectClient(src, s)) return GST_FLOW_FLUSHING;
    const int ready = gst_poll_wait(s.poll, GstClockTime(kWaitSlice.count()) * GST_MSECOND);
    if (ready < 0 && errno == EBUSY) return GST_FLOW_FLUSHING;
    if (ready <= 0) continue;
    const fw::FrameProtocolClient::Event event = s.client->next(std::chrono::milliseconds(0));
    switch (event.kind) {
      case fw::FrameProtocolClient::EventKind::Timeout:
        continue;
      case fw::FrameProtocolClient::EventKind::Disconnect:
        GST_INFO_OBJECT(src, "the frame server stopped; registering again");
        dropClient(s);
        continue;
      case fw::FrameProtocolClient::EventKind::Closed:
        GST_INFO_OBJECT(src, "connection closed: %s", event.error.c_str());
        dropClient(s);
        // Registering again at once would ask a server that hangs up on every registration
        // as fast as it can answer.
        if (gst_poll_wait(s.poll, s.retryDelay) < 0 && errno == EBUSY) return GST_FLOW_FLUSHING;
        s.retryDelay = std::min(s.retryDelay * 2, kMaxRetryInterval);
        continue;
      case fw::FrameProtocolClient::EventKind::Frame:
        s.retryDelay = kRetryInterval;
        break;
    }
    const fw::ReceivedFrame& frame = *event.frame;
    // The client has checked the sizes against the pixel component already.
    const auto w = std::uint32_t(std::trunc(frame.width));
    const auto h = std::uint32_t(std::trunc(frame.height));
    if (w == 0 || h == 0) continue;
    if (!negotiateFor(src, s, w, h, frame.fpsNumerator, frame.fpsDenominator)) return GST_FLOW_NOT_NEGOTIATED;
    GstBuffer* buffer = bufferFor(frame, w, h);
    if (buffer == nullptr) return GST_FLOW_ERROR;
    GstClockTime pts = runningTimeOf(src, frame.timestamp);
    // Frames keep their order even when the clocks' readings jitter.
    if (GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(s.lastPts) && pts <= s.lastPts)
      pts = s.lastPts + 1;
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DTS(buffer) = pts;
    s.lastPts = pts;
    if (frame.fpsNumerator != 0 && frame.fpsDenominator != 0) {
      GST_BUFFER_DURATION(buffer) =
          gst_util_uint64_scale(GST_SECOND, frame.fpsDenominator, frame.fpsNumerator);
    }
    *out = buffer;
    return GST_FLOW_OK;
  }
}

gboolean srcStart(GstBaseSrc* base) {
  SrcState& s = stateOf(base);
  s.width = s.height = s.rateNumerator = s.rateDenominator = 0;
  s.lastPts = GST_CLOCK_TIME_NONE;
  return TRUE;
}

gboolean srcStop(GstBaseSrc* base) {
  dropClient(stateOf(base));
  return TRUE;
}

gboolean srcUnlock(GstBaseSrc* base) {
  gst_poll_set_flushing(stateOf(base).poll, TRUE);
  return TRUE;
}

gboolean srcUnlockStop(GstBaseSrc* base) {
  gst_poll_set_flushing(stateOf(base).poll, FALSE);
  return TRUE;
}

// The caps come with the first frame (create sets them); nothing to agree on before.
gboolean srcNegotiate(GstBaseSrc*) { return TRUE; }

gboolean srcQuery(GstBaseSrc* base, GstQuery* query) {
  if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
    SrcState& s = stateOf(base);
    // A frame is on its way for up to one frame time before it reaches this element.
    GstClockTime latency = 33 * GST_MSECOND;
    if (s.rateNumerator != 0 && s.rateDenominator != 0)
      latency = gst_util_uint64_scale(GST_SECOND, s.rateDenominator, s.rateNumerator);
    gst_query_set_latency(query, TRUE, latency, GST_CLOCK_TIME_NONE);
    return TRUE;
  }
  return GST_BASE_SRC_CLASS(fw_framewell_cam_src_parent_class)->query(base, query);
}

void srcSetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  SrcState& s = stateOf(object);
  if (id != PropServiceName) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  const char* text = g_value_get_string(value);
  std::lock_guard lock(s.mutex);
  s.serviceName = text != nullptr && *text != '\0' ? text : defaultServiceName();
}

void srcGetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  SrcState& s = stateOf(object);
  if (id != PropServiceName) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  std::lock_guard lock(s.mutex);
  g_value_set_string(value, s.serviceName.c_str());
}

void srcFinalize(GObject* object) {
  SrcState* s = FW_FRAMEWELL_CAM_SRC(object)->state;
  dropClient(*s);
  gst_poll_free(s->poll);
  delete s;
  G_OBJECT_CLASS(fw_framewell_cam_src_parent_class)->finalize(object);
}

}  // namespace

static void fw_framewell_cam_src_class_init(FwFramewellCamSrcClass* klass) {
  GST_DEBUG_CATEGORY_INIT(fw_framewell_cam_src_debug, "framewellcamsrc", 0, "Framewell camera client");
  auto* objectClass = G_OBJECT_CLASS(klass);
  objectClass->set_property = srcSetProperty;
  objectClass->get_property = srcGetProperty;
  objectClass->finalize = srcFinalize;
  g_object_class_install_property(
      objectClass, PropServiceName,
      g_param_spec_string("service-name", "Service name",
                          "The frame server's service name (default: PluginServiceName of the table that "
                          "FRAMEWELL_INFO_FILE names, else " FRAMEWELL_PLUGIN_SERVICE_NAME ")",
                          FRAMEWELL_PLUGIN_SERVICE_NAME,
                          GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));

  auto* elementClass = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(
      elementClass, "Framewell camera", "Source/Video",
      "Receives what Framewell's camera shows, as a camera client of its frame server", "Framewell");
  gst_element_class_add_static_pad_template(elementClass, &srcTemplate);

  auto* baseClass = GST_BASE_SRC_CLASS(klass);
  baseClass->start = srcStart;
  baseClass->stop = srcStop;
  baseClass->unlock = srcUnlock;
  baseClass->unlock_stop = srcUnlockStop;
  baseClass->negotiate = srcNegotiate;
  baseClass->query = srcQuery;
  GST_PUSH_SRC_CLASS(klass)->create = srcCreate;
}

static void fw_framewell_cam_src_init(FwFramewellCamSrc* src) {
  src->state = new SrcState;
  src->state->serviceName = defaultServiceName();
  src->state->poll = gst_poll_new(TRUE);
  gst_base_src_set_live(GST_BASE_SRC(src), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(src), GST_FORMAT_TIME);
}
