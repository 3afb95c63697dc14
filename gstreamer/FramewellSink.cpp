/*
 * Hands each video frame that GStreamer renders to a ServicedPublisher, whose readers see the
 * frames as one source. The publisher lives from start until stop or EOS, and a frame that follows
 * an EOS makes a new one under the stored id. Caps come before frames and leave the GstVideoInfo
 * with which sinkShowFrame maps each buffer; it then fills in alpha where needed, publishes the
 * pixels and reports missed frames. Property calls may come from other threads, so one mutex
 * guards the settings and the publisher, and it is released before anything is posted on the bus.
 */
#include "gstreamer/FramewellSink.h"

#include "platform/foundation/Clock.h"
#include "sdk/ServicedPublisher.h"

#include <gst/video/video.h>

#include <memory>
#include <string>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(fw_framewell_sink_debug);
#define GST_CAT_DEFAULT fw_framewell_sink_debug

namespace {

// GObject reserves property id 0, so the ids start at 1.
enum Property { PropSourceName = 1, PropAppName, PropSourceId, PropReaders, PropFramesMissed };

// The element's own state; the GObject holds it by pointer so that it can have C++ members.
struct SinkState {
  std::mutex mutex;  // guards the settings and `publisher` against property calls
  // Empty means unset: publishSource picks defaults for the two names, and sourceId is filled in
  // from the publisher once it is made.
  std::string sourceName, appName, sourceId;
  std::unique_ptr<fw::sdk::ServicedPublisher> publisher;
  // Set by the EOS event, cleared by the next frame or start. EOS and frames come serialized on
  // the streaming thread, so it is used without the mutex.
  bool withdrawnAtEos = false;
  GstVideoInfo info{};
  std::vector<std::uint8_t> opaque;  // BGRx with its alpha set, when the input is BGRx
  // Frames mapped since start, whether or not publishing them succeeded; QoS messages give it as
  // the processed count.
  std::uint64_t rendered = 0;
  // The missed total last reported, so that a message goes out only when the total has grown.
  std::uint64_t missedReported = 0;
};

}  // namespace

// The parent must stay the first member, because GObject casts the same pointer to each class of
// the hierarchy.
struct _FwFramewellSink {
  GstVideoSink parent;
  // Owned: made in the instance init and deleted in finalize, since GObject allocates the instance
  // without running C++ constructors.
  SinkState* state;
};

// Also defines fw_framewell_sink_parent_class, through which sinkEvent and sinkFinalize chain up,
// so it must come before them.
G_DEFINE_TYPE(FwFramewellSink, fw_framewell_sink, GST_TYPE_VIDEO_SINK)

namespace {

// Both formats keep four bytes per pixel in a single plane, and sinkShowFrame relies on that: it
// reads plane 0 only. Another format here would need its own conversion there. A framerate of 0/1
// admits streams of variable rate.
GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) { BGRA, BGRx }, width = (int) [ 1, 8192 ], "
                    "height = (int) [ 1, 8192 ], framerate = (fraction) [ 0/1, MAX ]"));

SinkState& stateOf(gpointer object) { return *FW_FRAMEWELL_SINK(object)->state; }

// Publishes the source; false with an error message posted on the bus.
bool publishSource(FwFramewellSink* sink, SinkState& s) {
  fw::sdk::ServicedPublisherOptions options;
  {
    // The settings are copied so that the publisher is created, and a failure posted, without the
    // mutex. A bus handler that runs synchronously may read a property, which would deadlock if
    // the mutex were still held.
    std::lock_guard lock(s.mutex);
    options.publisher.name = s.sourceName;
    options.publisher.appName = s.appName;
    options.publisher.id = s.sourceId;
  }
  if (options.publisher.name.empty()) {
    gchar* name = gst_element_get_name(GST_ELEMENT(sink));
    options.publisher.name = name;
    g_free(name);
  }
  // The defaults go into the options only, so the properties still read as unset. Without a
  // program name the application name stays empty.
  if (options.publisher.appName.empty() && g_get_prgname() != nullptr)
    options.publisher.appName = g_get_prgname();
  // The callback borrows the sink without a reference. The publisher belongs to the sink's own
  // state, which finalize deletes while the object still exists.
  options.publisher.log = [sink](const std::string& line) { GST_WARNING_OBJECT(sink, "%s", line.c_str()); };
  auto made = fw::sdk::ServicedPublisher::create(options);
  if (!made) {
    GST_ELEMENT_ERROR(sink, RESOURCE, OPEN_WRITE,
                      ("Cannot publish the Framewell source \"%s\".", options.publisher.name.c_str()),
                      ("%s", made.error().message.c_str()));
    return false;
  }
  // The publisher and its id are stored under one lock, so a property call sees both or neither.
  std::lock_guard lock(s.mutex);
  s.publisher = std::move(*made);
  // A generated id stays the source's id for the element's life, also after EOS.
  s.sourceId = s.publisher->id();
  GST_INFO_OBJECT(sink, "published \"%s\" as %s", options.publisher.name.c_str(), s.sourceId.c_str());
  return true;
}

// Moves the publisher out under the mutex and destroys it on return, after the mutex is released,
// so property calls do not wait for its teardown. A second call, such as stop after EOS, finds
// nothing and does nothing.
void withdraw(FwFramewellSink* sink, SinkState& s) {
  std::unique_ptr<fw::sdk::ServicedPublisher> gone;
  {
    std::lock_guard lock(s.mutex);
    gone = std::move(s.publisher);
  }
  if (gone) GST_INFO_OBJECT(sink, "withdrew %s", gone->id().c_str());
}

gboolean sinkStart(GstBaseSink* base) {
  auto* sink = FW_FRAMEWELL_SINK(base);
  SinkState& s = *sink->state;
  // These belong to one run and start afresh. sourceId is kept, so a stopped and restarted element
  // publishes under the same id.
  s.withdrawnAtEos = false;
  s.rendered = 0;
  s.missedReported = 0;
  return publishSource(sink, s);
}

gboolean sinkStop(GstBaseSink* base) {
  withdraw(FW_FRAMEWELL_SINK(base), stateOf(base));
  return TRUE;
}

gboolean sinkSetCaps(GstBaseSink* base, GstCaps* caps) {
  SinkState& s = stateOf(base);
  // Parsed into a local first, so caps that cannot be read leave the former info in place.
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, caps)) return FALSE;
  // A new size needs nothing more here: the publisher gives its readers a new pool with the
  // first frame of that size, and the source stays listed.
  GST_DEBUG_OBJECT(base, "caps %" GST_PTR_FORMAT, caps);
  s.info = info;
  return TRUE;
}

gboolean sinkEvent(GstBaseSink* base, GstEvent* event) {
  if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
    auto* sink = FW_FRAMEWELL_SINK(base);
    // Withdrawn before the base class handles the EOS, so the source is already gone when the
    // application gets the EOS message.
    withdraw(sink, *sink->state);
    sink->state->withdrawnAtEos = true;
  }
  // The base class takes over the event and does the EOS handling itself, so this call is needed
  // for every event.
  return GST_BASE_SINK_CLASS(fw_framewell_sink_parent_class)->event(base, event);
}

GstFlowReturn sinkShowFrame(GstVideoSink* videoSink, GstBuffer* buffer) {
  auto* sink = FW_FRAMEWELL_SINK(videoSink);
  SinkState& s = *sink->state;
  // Frames after an EOS come only after a flush (a seek back): publish the source again.
  if (s.withdrawnAtEos) {
    s.withdrawnAtEos = false;
    if (!publishSource(sink, s)) return GST_FLOW_ERROR;
  }
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &s.info, buffer, GST_MAP_READ)) {
    GST_ELEMENT_ERROR(sink, STREAM, FAILED, ("Cannot read a video frame."), (nullptr));
    return GST_FLOW_ERROR;
  }
  const auto width = std::uint32_t(GST_VIDEO_FRAME_WIDTH(&frame));
  const auto height = std::uint32_t(GST_VIDEO_FRAME_HEIGHT(&frame));
  std::size_t stride = std::size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
  const auto* pixels = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  if (GST_VIDEO_FRAME_FORMAT(&frame) == GST_VIDEO_FORMAT_BGRx) {
    // Readers take the fourth byte for alpha; BGRx leaves it undefined.
    s.opaque.resize(std::size_t(width) * height * 4);
    // Rows are copied one by one because the input may pad them, while the copy is packed: at
    // width 1920 its rows are 7680 bytes apart.
    for (std::uint32_t y = 0; y < height; ++y) {
      const auto* from = reinterpret_cast<const std::uint32_t*>(pixels + y * stride);
      // On a little-endian machine the fourth byte is the top one: bytes 10 20 30 00 (hex) read as
      // 0x00302010, become 0xFF302010 and are stored as 10 20 30 FF.
      auto* to = reinterpret_cast<std::uint32_t*>(s.opaque.data() + std::size_t(y) * width * 4);
      for (std::uint32_t x = 0; x < width; ++x) to[x] = from[x] | 0xFF000000u;
    }
    pixels = s.opaque.data();
    stride = std::size_t(width) * 4;
  }
  std::uint64_t missed = 0;
  {
    // Held during the publish call, so a rename or a property read waits until the frame is handed
    // over. The buffer must stay mapped until then, as BGRA pixels are read straight from it.
    std::lock_guard lock(s.mutex);
    if (s.publisher) {
      // The timestamp is the monotonic clock at this moment, not the buffer's PTS. A failure is
      // only logged: the stream goes on and the next frame tries again.
      if (const fw::Status sent =
              s.publisher->publish(pixels, stride, width, height, fw::monotonicNanoseconds());
          !sent) {
        GST_WARNING_OBJECT(sink, "frame not published: %s", sent.error().message.c_str());
      }
      missed = s.publisher->framesMissed();
    }
  }
  gst_video_frame_unmap(&frame);
  ++s.rendered;
  // A slow reader misses frames rather than holding the pipeline up; say so as QoS.
  if (missed > s.missedReported) {
    GST_INFO_OBJECT(sink, "readers missed %" G_GUINT64_FORMAT " frames so far", missed);
    // If the total goes from 3 to 5, one message is posted that gives 5, not 2; a next frame that
    // still finds 5 posts nothing.
    s.missedReported = missed;
    GstSegment* segment = &GST_BASE_SINK(sink)->segment;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    GstMessage* qos = gst_message_new_qos(GST_OBJECT(sink), gst_base_sink_is_qos_enabled(GST_BASE_SINK(sink)),
                                          gst_segment_to_running_time(segment, GST_FORMAT_TIME, pts),
                                          gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts), pts,
                                          GST_BUFFER_DURATION(buffer));
    gst_message_set_qos_stats(qos, GST_FORMAT_BUFFERS, s.rendered, missed);
    // Posting takes ownership of the message, so it is not released here.
    gst_element_post_message(GST_ELEMENT(sink), qos);
  }
  return GST_FLOW_OK;
}

void sinkSetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  SinkState& s = stateOf(object);
  // Read before the id is known, which works because each writable property is a string. One of
  // another type would need its own read.
  const char* text = g_value_get_string(value);
  std::lock_guard lock(s.mutex);
  switch (id) {
    case PropSourceName:
      s.sourceName = text != nullptr ? text : "";
      // A running source is renamed in place; readers see the new name.
      if (s.publisher) {
        if (const fw::Status renamed = s.publisher->setName(s.sourceName); !renamed)
          GST_WARNING_OBJECT(object, "cannot rename: %s", renamed.error().message.c_str());
      }
      break;
    // This and the source id only change the stored setting; a running publisher keeps its values,
    // and the next publishSource picks up the new ones.
    case PropAppName:
      s.appName = text != nullptr ? text : "";
      break;
    case PropSourceId:
      s.sourceId = text != nullptr ? text : "";
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void sinkGetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  SinkState& s = stateOf(object);
  std::lock_guard lock(s.mutex);
  switch (id) {
    case PropSourceName:
      // Unset reads back as null, also while the element's name stands in for it. The source id
      // differs: it shows the generated id once the source is published.
      g_value_set_string(value, s.sourceName.empty() ? nullptr : s.sourceName.c_str());
      break;
    case PropAppName:
      g_value_set_string(value, s.appName.empty() ? nullptr : s.appName.c_str());
      break;
    case PropSourceId:
      g_value_set_string(value, s.sourceId.empty() ? nullptr : s.sourceId.c_str());
      break;
    case PropReaders:
      g_value_set_uint(value, s.publisher ? guint(s.publisher->readerCount()) : 0);
      break;
    case PropFramesMissed:
      // Counted by the current publisher, so it reads 0 once the source is withdrawn.
      g_value_set_uint64(value, s.publisher ? s.publisher->framesMissed() : 0);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// Deleting the state also ends a publisher that is still there. The parent's finalize comes last,
// as the instance must not be used after it.
void sinkFinalize(GObject* object) {
  delete FW_FRAMEWELL_SINK(object)->state;
  G_OBJECT_CLASS(fw_framewell_sink_parent_class)->finalize(object);
}

}  // namespace

static void fw_framewell_sink_class_init(FwFramewellSinkClass* klass) {
  GST_DEBUG_CATEGORY_INIT(fw_framewell_sink_debug, "framewellsink", 0, "Framewell source publisher");
  auto* objectClass = G_OBJECT_CLASS(klass);
  objectClass->set_property = sinkSetProperty;
  objectClass->get_property = sinkGetProperty;
  objectClass->finalize = sinkFinalize;
  const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  // The mutable flags tell applications when a change takes effect; sinkSetProperty does not check
  // the element's state.
  const auto readyOnly = GParamFlags(flags | GST_PARAM_MUTABLE_READY);
  g_object_class_install_property(
      objectClass, PropSourceName,
      g_param_spec_string("source-name", "Source name",
                          "The source's name that Framewell shows (default: the element's name); may "
                          "change while playing",
                          nullptr, GParamFlags(flags | GST_PARAM_MUTABLE_PLAYING)));
  g_object_class_install_property(
      objectClass, PropAppName,
      g_param_spec_string(
          "app-name", "Application name",
          "The publishing application's name that Framewell shows (default: the program's name)", nullptr,
          readyOnly));
  g_object_class_install_property(
      objectClass, PropSourceId,
      g_param_spec_string("source-id", "Source id",
                          "The source's unique id, 1 to 64 of A-Z a-z 0-9 - _ . (default: generated when the "
                          "element starts); keep it stable so that Framewell chooses the source again",
                          nullptr, readyOnly));
  g_object_class_install_property(
      objectClass, PropReaders,
      g_param_spec_uint("readers", "Readers", "How many readers are connected now", 0, G_MAXUINT, 0,
                        GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      objectClass, PropFramesMissed,
      g_param_spec_uint64("frames-missed", "Frames missed",
                          "Frames that a slow reader missed (also posted as QoS messages)", 0, G_MAXUINT64, 0,
                          GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

  auto* elementClass = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(
      elementClass, "Framewell source", "Sink/Video",
      "Publishes video as a Framewell source, which Framewell turns into a camera", "Framewell");
  gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);

  auto* baseClass = GST_BASE_SINK_CLASS(klass);
  baseClass->start = sinkStart;
  baseClass->stop = sinkStop;
  baseClass->set_caps = sinkSetCaps;
  baseClass->event = sinkEvent;
  // Set on the video sink class, whose own render and preroll functions call show_frame.
  GST_VIDEO_SINK_CLASS(klass)->show_frame = sinkShowFrame;
}

static void fw_framewell_sink_init(FwFramewellSink* sink) {
  // Instance init runs before a property can be set, so stateOf finds the state from the first
  // call on.
  sink->state = new SinkState;
  gst_base_sink_set_qos_enabled(GST_BASE_SINK(sink), TRUE);
}
