#include "plugin/PipeWireOutput.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include "platform/foundation/Posix.h"
#include "platform/video/Convert.h"

#include <atomic>

namespace fw {

namespace {

class PipeWireOutput final : public CameraOutput {
 public:
  PipeWireOutput(PipeWireSettings settings, LogFunction log)
      : settings_(std::move(settings)),
        log_(std::move(log)),
        format_{settings_.width, settings_.height, static_cast<std::size_t>(settings_.width) * 2,
                kPixelFormat_422YpCbCr8_yuvs} {
    pw_init(nullptr, nullptr);
  }

  ~PipeWireOutput() override {
    if (loop_ != nullptr) pw_thread_loop_stop(loop_);
    if (stream_ != nullptr) pw_stream_destroy(stream_);
    if (core_ != nullptr) pw_core_disconnect(core_);
    if (context_ != nullptr) pw_context_destroy(context_);
    if (loop_ != nullptr) pw_thread_loop_destroy(loop_);
    pw_deinit();
  }

  Status open() override {
    loop_ = pw_thread_loop_new("framewell-camera", nullptr);
    if (loop_ == nullptr) return failed("cannot make a PipeWire loop");
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (context_ == nullptr) return failed("cannot make a PipeWire context");
    if (pw_thread_loop_start(loop_) != 0) return failed("cannot start the PipeWire loop");

    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ == nullptr) {
      const int error = errno;
      pw_thread_loop_unlock(loop_);
      return failed(posix::errnoText("no PipeWire daemon to connect to", error));
    }
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Camera",
                          PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_NODE_NAME, "framewell-camera",
                          PW_KEY_NODE_DESCRIPTION, settings_.description.c_str(), nullptr);
    stream_ = pw_stream_new(core_, "framewell-camera", props);
    if (stream_ == nullptr) {
      pw_thread_loop_unlock(loop_);
      return failed("cannot make a PipeWire stream");
    }
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = [](void* self, pw_stream_state old, pw_stream_state state, const char* error) {
        static_cast<PipeWireOutput*>(self)->onStateChanged(old, state, error);
      };
      e.param_changed = [](void* self, uint32_t id, const spa_pod* param) {
        static_cast<PipeWireOutput*>(self)->onParamChanged(id, param);
      };
      e.process = [](void* self) { static_cast<PipeWireOutput*>(self)->onProcess(); };
      return e;
    }();
    pw_stream_add_listener(stream_, &listener_, &events, this);

    // Two formats, in order of preference. BGRx first: a reader that takes RGB gets the colours
    // exactly as the camera computed them (GStreamer's PipeWire source in Debian 12 carries no
    // colour matrix and would read Y'CbCr of HD sizes as BT.709). YUY2 second, for readers that
    // want Y'CbCr (browsers), announced as what it is: BT.601, limited range.
    std::uint8_t buffer[2048];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle size{static_cast<uint32_t>(format_.width), static_cast<uint32_t>(format_.height)};
    spa_fraction rate{static_cast<uint32_t>(settings_.rate), 1};
    const spa_pod* params[2];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
        SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_YUY2), SPA_FORMAT_VIDEO_size,
        SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate),
        SPA_FORMAT_VIDEO_colorMatrix, SPA_POD_Id(SPA_VIDEO_COLOR_MATRIX_BT601), SPA_FORMAT_VIDEO_colorRange,
        SPA_POD_Id(SPA_VIDEO_COLOR_RANGE_16_235), SPA_FORMAT_VIDEO_transferFunction,
        SPA_POD_Id(SPA_VIDEO_TRANSFER_BT709), SPA_FORMAT_VIDEO_colorPrimaries,
        SPA_POD_Id(SPA_VIDEO_COLOR_PRIMARIES_SMPTE170M)));
    const int connected = pw_stream_connect(
        stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 2);
    pw_thread_loop_unlock(loop_);
    if (connected < 0) return failed(posix::errnoText("cannot publish the camera node", -connected));
    log_("PipeWire: camera node \"framewell-camera\" (\"" + settings_.description + "\") offers " +
         std::to_string(format_.width) + "x" + std::to_string(format_.height) + " BGRx and YUY2 (BT.601)");
    return {};
  }

  OutputFormat format() const override { return format_; }

  // Converts the picture straight into a buffer of the stream, which goes to the readers on
  // the graph cycle triggered here; with no free buffer (readers behind) the picture is lost.
  void writeFrame(const std::uint8_t* picture) override {
    pw_thread_loop_lock(loop_);
    if (streaming_) {
      if (pw_buffer* buffer = pw_stream_dequeue_buffer(stream_)) {
        fill(buffer->buffer, picture);
        pw_stream_queue_buffer(stream_, buffer);
      }
      pw_stream_trigger_process(stream_);
    }
    pw_thread_loop_unlock(loop_);
  }

  OutputState state() const override {
    OutputState state;
    state.open = core_ != nullptr && !failed_.load();
    // A linked consumer is what makes the stream run; how many there are it does not say.
    state.readers = streamingNow_.load() ? 1u : 0u;
    if (!state.open) state.problem = "the PipeWire camera node failed; is PipeWire running?";
    return state;
  }

 private:
  Status failed(const std::string& why) {
    log_("PipeWire: " + why);
    return Error{"PipeWire: " + why};
  }

  // The callbacks below run on the PipeWire loop's thread, with its lock held.
  void onStateChanged(pw_stream_state, pw_stream_state state, const char* error) {
    streaming_ = state == PW_STREAM_STATE_STREAMING;
    streamingNow_.store(streaming_);
    failed_.store(state == PW_STREAM_STATE_ERROR);
    if (state == PW_STREAM_STATE_ERROR)
      log_(std::string("PipeWire: the camera node failed: ") + (error != nullptr ? error : "unknown error"));
    else if (state == PW_STREAM_STATE_STREAMING)
      log_("PipeWire: a program is reading the camera");
    else if (state == PW_STREAM_STATE_PAUSED && wasStreaming_)
      log_("PipeWire: no program is reading the camera");
    wasStreaming_ = streaming_;
  }

  void onParamChanged(uint32_t id, const spa_pod* param) {
    if (id != SPA_PARAM_Format || param == nullptr) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    rgb_ = info.format == SPA_VIDEO_FORMAT_BGRx;
    log_(std::string("PipeWire: a reader takes ") + (rgb_ ? "BGRx" : "YUY2"));
    const std::size_t stride = static_cast<std::size_t>(format_.width) * (rgb_ ? 4 : 2);
    const std::size_t size = stride * static_cast<std::size_t>(format_.height);
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(static_cast<int>(size)), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(static_cast<int>(stride)),
        SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    pw_stream_update_params(stream_, params, 1);
  }

  // The graph cycle takes what writeFrame() queued; nothing to do here.
  void onProcess() {}

  // Writes one picture into a stream buffer in the negotiated format.
  void fill(spa_buffer* spa, const std::uint8_t* picture) {
    if (spa->n_datas < 1) return;
    spa_data& data = spa->datas[0];
    const int width = format_.width, height = format_.height;
    const std::size_t stride = static_cast<std::size_t>(width) * (rgb_ ? 4 : 2);
    const std::size_t size = stride * static_cast<std::size_t>(height);
    if (data.data == nullptr || data.maxsize < size) {
      data.chunk->size = 0;
      return;
    }
    auto* out = static_cast<std::uint8_t*>(data.data);
    const Status filled = rgb_ ? convertYUYVToBGRA(picture, static_cast<int>(format_.stride), out,
                                                   static_cast<int>(stride), width, height)
                               : copyRows(picture, static_cast<int>(format_.stride), out,
                                          static_cast<int>(stride), width * 2, height);
    // A buffer that was not filled goes out empty rather than with what it held before.
    if (!filled) {
      data.chunk->size = 0;
      return;
    }
    data.chunk->offset = 0;
    data.chunk->size = static_cast<uint32_t>(size);
    data.chunk->stride = static_cast<int32_t>(stride);
  }

  PipeWireSettings settings_;
  LogFunction log_;
  OutputFormat format_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
  bool streaming_ = false;  // loop thread, under the loop's lock
  bool wasStreaming_ = false;
  bool rgb_ = false;  // the readers take BGRx; under the loop's lock
  std::atomic<bool> streamingNow_{false};
  std::atomic<bool> failed_{false};
};

}  // namespace

std::unique_ptr<CameraOutput> makePipeWireOutput(PipeWireSettings settings, LogFunction log) {
  return std::make_unique<PipeWireOutput>(std::move(settings), std::move(log));
}

}  // namespace fw
