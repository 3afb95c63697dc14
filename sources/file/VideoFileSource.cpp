/*
 * Plays a video file through GStreamer and hands its pictures on as BGRA frames from a pool.
 * start() builds filesrc, decodebin, videoconvert and appsink; decodebin's outputs appear only
 * once it has looked into the file, so onPadAdded completes the chain later. From then on pictures
 * go from onSample through deliver to the frame handler on a streaming thread, while a second
 * thread, in watchBus, loops the file and turns errors into sentences. stop() ends these threads
 * before it lets go of the pipeline. They share the stopping_ flag, which silences the handlers.
 */
#include "sources/file/VideoFileSource.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Posix.h"
#include "sources/FramePool.h"
#include "sources/RawPicture.h"
#include "sources/SourceSentences.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <gst/video/video.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace fw {

// "/videos/a.mp4" gives "a.mp4", a path without a slash comes back whole, and one ending in a
// slash gives an empty name.
std::string videoFileSourceName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// The formats appsink takes as they come from the decoder; anything else videoconvert turns into
// BGRA first.
constexpr const char* kAcceptedCaps = "video/x-raw,format={BGRA,BGRx,RGBA,RGBx,I420,NV12,YUY2,UYVY}";

// Has to cover the formats in kAcceptedCaps: deliver drops pictures of one that has no match here.
std::optional<RawFormat> rawFormat(GstVideoFormat format) {
  switch (format) {
    case GST_VIDEO_FORMAT_BGRA:
      return RawFormat::BGRA;
    case GST_VIDEO_FORMAT_BGRx:
      return RawFormat::BGRx;
    case GST_VIDEO_FORMAT_RGBA:
      return RawFormat::RGBA;
    case GST_VIDEO_FORMAT_RGBx:
      return RawFormat::RGBx;
    case GST_VIDEO_FORMAT_I420:
      return RawFormat::I420;
    case GST_VIDEO_FORMAT_NV12:
      return RawFormat::NV12;
    case GST_VIDEO_FORMAT_YUY2:
      return RawFormat::YUY2;
    case GST_VIDEO_FORMAT_UYVY:
      return RawFormat::UYVY;
    default:
      return std::nullopt;
  }
}

// Range decides first: a full-range picture gets BT601Full whatever its matrix. The others get
// BT709 only when marked so, and BT601 otherwise, also when the matrix is unknown.
YuvMatrix yuvMatrix(const GstVideoColorimetry& colorimetry) {
  if (colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255) return YuvMatrix::BT601Full;
  if (colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_BT709) return YuvMatrix::BT709;
  return YuvMatrix::BT601;
}

// Holds a GStreamer object reference.
template <typename T>
struct GstRef {
  T* p = nullptr;
  GstRef() = default;
  // Takes over a reference the caller already owns, as gst_element_get_bus and
  // gst_element_get_static_pad return; it adds none.
  explicit GstRef(T* owned) : p(owned) {}
  GstRef(const GstRef&) = delete;
  GstRef& operator=(const GstRef&) = delete;
  ~GstRef() {
    if (p != nullptr) gst_object_unref(p);
  }
};

class FileSource final : public VideoSource {
 public:
  FileSource(VideoFileSettings settings, SourceHandlers handlers)
      : settings_(std::move(settings)),
        handlers_(std::move(handlers)),
        name_(videoFileSourceName(settings_.path)) {}
  ~FileSource() override { stop(); }

  Status start() override {
    if (pipeline_ != nullptr) return {};
    // Say why a file cannot be read before GStreamer says it less plainly.
    if (Status readable = posix::canReadFile(settings_.path); !readable) return readable;

    if (!gst_init_check(nullptr, nullptr, nullptr)) return Error{fillSentence(kGStreamerCannotStart)};
    gst_pb_utils_init();
    pipeline_ = gst_pipeline_new("framewell-file");
    GstElement* filesrc = gst_element_factory_make("filesrc", nullptr);
    GstElement* decodebin = gst_element_factory_make("decodebin", nullptr);
    convert_ = gst_element_factory_make("videoconvert", nullptr);
    GstElement* appsink = gst_element_factory_make("appsink", nullptr);
    if (filesrc == nullptr || decodebin == nullptr || convert_ == nullptr || appsink == nullptr) {
      // New elements carry a floating reference; sinking it makes it ours to drop. No bin has
      // taken them yet, so freeing the pipeline would not free them.
      for (GstElement* e : {filesrc, decodebin, convert_, appsink})
        if (e != nullptr) gst_object_unref(gst_object_ref_sink(e));
      gst_object_unref(pipeline_);
      pipeline_ = nullptr;
      convert_ = nullptr;
      return Error{fillSentence(kGStreamerBasePluginsMissing)};
    }
    // The path goes in as a property, never through a pipeline description.
    g_object_set(filesrc, "location", settings_.path.c_str(), nullptr);
    GstCaps* caps = gst_caps_from_string(kAcceptedCaps);
    // sync: pictures leave at the file's own rate; a few queued at most, none dropped.
    g_object_set(appsink, "caps", caps, "sync", TRUE, "max-buffers", 2, "drop", FALSE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* sink, gpointer self) {
      return static_cast<FileSource*>(self)->onSample(sink);
    };
    // The sink keeps a bare pointer to this object, so stop() has to finish before the object
    // goes.
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, this, nullptr);

    gst_bin_add_many(GST_BIN(pipeline_), filesrc, decodebin, convert_, appsink, nullptr);
    // decodebin is not linked to convert_ here, as it has no source pad yet; onPadAdded does that.
    gst_element_link(filesrc, decodebin);
    gst_element_link(convert_, appsink);
    g_signal_connect(decodebin, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer self) {
                       static_cast<FileSource*>(self)->onPadAdded(pad);
                     }),
                     this);
    g_signal_connect(decodebin, "no-more-pads", G_CALLBACK(+[](GstElement*, gpointer self) {
                       static_cast<FileSource*>(self)->onNoMorePads();
                     }),
                     this);

    // Cleared before the thread starts, or a restarted source would stay silent.
    stopping_ = false;
    bus_ = std::thread([this] { watchBus(); });
    // A failure here is on the bus too, where the thread turns it into the problem sentence.
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    return {};
  }

  // The order matters: the flag silences the handlers, the message wakes the bus thread, which
  // waits without a timeout, and the pipeline may go only once that thread, which seeks in it, is
  // joined. Not to be called from a handler, because it waits for the very threads the handlers
  // run on.
  void stop() override {
    if (pipeline_ == nullptr) return;
    stopping_ = true;
    {
      GstRef<GstBus> bus(gst_element_get_bus(pipeline_));
      gst_bus_post(bus.p, gst_message_new_application(nullptr, gst_structure_new_empty("framewell-stop")));
    }
    if (bus_.joinable()) bus_.join();
    // NULL waits for the streaming threads, so no callback runs after this.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
    pipeline_ = nullptr;
    convert_ = nullptr;
  }

 private:
  // decodebin's streaming thread.
  void onPadAdded(GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    // A pad that has not agreed on a format yet has no current caps; what it could offer serves
    // instead.
    if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s =
        caps != nullptr && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    const bool video = s != nullptr && g_str_has_prefix(gst_structure_get_name(s), "video/x-raw");
    if (caps != nullptr) gst_caps_unref(caps);

    GstRef<GstPad> convertSink(gst_element_get_static_pad(convert_, "sink"));
    if (video && !gst_pad_is_linked(convertSink.p)) {
      // hasVideo_ stays false when linking fails, and onNoMorePads then reports a file without
      // video.
      if (gst_pad_link(pad, convertSink.p) == GST_PAD_LINK_OK) hasVideo_ = true;
      return;
    }
    // Other streams (audio, a second video) end in a sink of their own, so that they never stall
    // the file.
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (sink == nullptr) return;
    // sync off takes data as fast as it comes; async off keeps the pipeline from waiting for this
    // sink's first buffer before it plays.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline_), sink);
    // An element added to a running pipeline does not take on its state by itself.
    gst_element_sync_state_with_parent(sink);
    GstRef<GstPad> sinkPad(gst_element_get_static_pad(sink, "sink"));
    gst_pad_link(pad, sinkPad.p);
  }

  // The verdict travels over the bus so that the problem handler is called from watchBus's thread,
  // which then ends.
  void onNoMorePads() {
    if (!hasVideo_) {
      GstRef<GstBus> bus(gst_element_get_bus(pipeline_));
      gst_bus_post(bus.p,
                   gst_message_new_application(nullptr, gst_structure_new_empty("framewell-no-video")));
    }
  }

  // appsink's streaming thread.
  GstFlowReturn onSample(GstAppSink* sink) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) return GST_FLOW_EOS;
    deliver(sample);
    gst_sample_unref(sample);
    // Also for a picture deliver dropped: one bad picture does not end the file.
    return GST_FLOW_OK;
  }

  void deliver(GstSample* sample) {
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (caps == nullptr || buffer == nullptr || !gst_video_info_from_caps(&info, caps)) return;
    const auto format = rawFormat(GST_VIDEO_INFO_FORMAT(&info));
    if (!format) return;
    GstVideoFrame mapped;
    if (!gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ)) return;
    const int width = GST_VIDEO_FRAME_WIDTH(&mapped), height = GST_VIDEO_FRAME_HEIGHT(&mapped);
    RawPicture picture{*format, width, height, yuvMatrix(info.colorimetry), {}};
    const std::size_t total = gst_buffer_get_size(buffer);
    for (int i = 0; i < planeCount(*format) && i < static_cast<int>(GST_VIDEO_FRAME_N_PLANES(&mapped)); ++i) {
      const auto* data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, i));
      const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, i);
      // gst_video_frame_map has checked the planes against the buffer; the bound here is what the
      // plane may span.
      const std::size_t offset = GST_VIDEO_FRAME_PLANE_OFFSET(&mapped, i);
      // In a tightly packed 320 x 240 I420 buffer of 115200 bytes the planes start at 0, 76800 and
      // 96000 and may span 115200, 38400 and 19200. An offset past the end gives 0 rather than
      // wrapping around.
      picture.planes[i] = {data, offset < total ? total - offset : 0, stride};
    }
    FramePool::Writable out = pool_.take(width, height);
    // The pool gives a null frame for a size it cannot serve, so that is tested before the frame's
    // stride is read.
    if (out.frame && convertToBGRA(picture, out.pixels, static_cast<int>(out.frame->stride))) {
      out.frame->timestamp = monotonicNanoseconds();
      out.frame->sequence = sequence_++;
      // picture points into the mapping and is dead from here on; the handler gets only the
      // converted copy.
      gst_video_frame_unmap(&mapped);
      if (!stopping_ && handlers_.frame) handlers_.frame(std::move(out.frame));
      return;
    }
    gst_video_frame_unmap(&mapped);
  }

  // The bus thread: looping, and every problem as one sentence.
  void watchBus() {
    GstRef<GstBus> bus(gst_element_get_bus(pipeline_));
    // GStreamer names missing decoders in messages of their own; they are gathered here for the
    // error that may follow.
    std::vector<std::string> missing;
    while (true) {
      GstMessage* message = gst_bus_timed_pop(bus.p, GST_CLOCK_TIME_NONE);
      if (message == nullptr) continue;
      bool done = false;
      switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_APPLICATION: {
          const GstStructure* s = gst_message_get_structure(message);
          if (gst_structure_has_name(s, "framewell-stop")) done = true;
          if (gst_structure_has_name(s, "framewell-no-video")) {
            report(fillSentence(kFileHasNoVideo, {name_}));
            done = true;
          }
          break;
        }
        case GST_MESSAGE_ELEMENT:
          if (gst_is_missing_plugin_message(message)) {
            gchar* description = gst_missing_plugin_message_get_description(message);
            if (description != nullptr) missing.emplace_back(description);
            g_free(description);
          }
          break;
        case GST_MESSAGE_EOS:
          // Seeking back with a flush takes the pipeline out of its ended state, and this thread
          // goes on waiting for messages. Without looping the thread ends here.
          if (settings_.loop && !stopping_) {
            gst_element_seek_simple(pipeline_, GST_FORMAT_TIME,
                                    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                                    0);
          } else {
            done = true;
          }
          break;
        case GST_MESSAGE_ERROR: {
          GError* error = nullptr;
          gst_message_parse_error(message, &error, nullptr);
          report(errorSentence(error, missing));
          if (error != nullptr) g_error_free(error);
          done = true;
          break;
        }
        default:
          break;
      }
      gst_message_unref(message);
      if (done) return;
    }
  }

  // Missing decoders come first, as installing one is something the user can do; GStreamer's own
  // message is the last resort.
  std::string errorSentence(const GError* error, const std::vector<std::string>& missing) const {
    if (!missing.empty()) {
      std::string what;
      // Folds the list: A, B, C becomes "A and a B", then "A and a B and a C".
      for (const std::string& m : missing) what = what.empty() ? m : fillSentence(kAndA, {what, m});
      return fillSentence(kFileNeedsDecoder, {name_, what});
    }
    if (error != nullptr && error->domain == GST_STREAM_ERROR &&
        (error->code == GST_STREAM_ERROR_TYPE_NOT_FOUND || error->code == GST_STREAM_ERROR_WRONG_TYPE))
      return fillSentence(kFileNotReadable, {name_});
    return fillSentence(kFileCannotPlay,
                        {name_, error != nullptr ? error->message : fillSentence(kUnknownError)});
  }

  void report(const std::string& sentence) {
    if (!stopping_ && handlers_.problem) handlers_.problem(sentence);
  }

  VideoFileSettings settings_;
  SourceHandlers handlers_;
  std::string name_;
  GstElement* pipeline_ = nullptr;  // owned; null while stopped
  GstElement* convert_ = nullptr;   // owned by the pipeline
  std::thread bus_;
  // Set by the caller's thread, read by the bus and streaming threads.
  std::atomic<bool> stopping_{false};
  std::atomic<bool> hasVideo_{false};
  std::uint64_t sequence_ = 0;  // appsink's thread
  FramePool pool_;
};

}  // namespace

std::unique_ptr<VideoSource> makeVideoFileSource(VideoFileSettings settings, SourceHandlers handlers) {
  return std::make_unique<FileSource>(std::move(settings), std::move(handlers));
}

}  // namespace fw
