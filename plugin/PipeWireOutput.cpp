#include "plugin/PipeWireOutput.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstring>
#include <mutex>
#include <vector>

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
    latest_.resize(format_.frameBytes());
  }

  ~PipeWireOutput() override {
    if (loop_ != nullptr) pw_thread_loop_stop(loop_);
    if (stream_ != nullptr) pw_stream_destroy(stream_);
    if (core_ != nullptr) pw_core_disconnect(core_);
    if (context_ != nullptr) pw_context_destroy(context_);
    if (loop_ != nullptr) pw_thread_loop_destroy(loop_);
    pw_deinit();
  }

  bool open() override {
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
      return failed(std::string("no PipeWire daemon to connect to: ") + std::strerror(error));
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

    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle size{static_cast<uint32_t>(format_.width), static_cast<uint32_t>(format_.height)};
    spa_fraction rate{static_cast<uint32_t>(settings_.rate), 1};
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_YUY2), SPA_FORMAT_VIDEO_size,
        SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
    const int connected = pw_stream_connect(
        stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    pw_thread_loop_unlock(loop_);
    if (connected < 0)
      return failed(std::string("cannot publish the camera node: ") + std::strerror(-connected));
    log_("PipeWire: camera node \"framewell-camera\" (\"" + settings_.description + "\") offers " +
         std::to_string(format_.width) + "x" + std::to_string(format_.height) + " YUYV");
    return true;
  }

  OutputFormat format() const override { return format_; }

  void writeFrame(const std::uint8_t* picture) override {
    {
      std::lock_guard lock(mutex_);
      std::memcpy(latest_.data(), picture, latest_.size());
    }
    pw_thread_loop_lock(loop_);
    if (streaming_) pw_stream_trigger_process(stream_);
    pw_thread_loop_unlock(loop_);
  }

 private:
  bool failed(const std::string& why) {
    log_("PipeWire: " + why);
    return false;
  }

  // The callbacks below run on the PipeWire loop's thread, with its lock held.
  void onStateChanged(pw_stream_state, pw_stream_state state, const char* error) {
    streaming_ = state == PW_STREAM_STATE_STREAMING;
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
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(static_cast<int>(format_.frameBytes())), SPA_PARAM_BUFFERS_stride,
        SPA_POD_Int(static_cast<int>(format_.stride)), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    pw_stream_update_params(stream_, params, 1);
  }

  void onProcess() {
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    if (buffer == nullptr) return;  // every buffer is with the readers: this picture is lost
    spa_buffer* spa = buffer->buffer;
    if (spa->n_datas >= 1 && spa->datas[0].data != nullptr && spa->datas[0].maxsize >= latest_.size()) {
      {
        std::lock_guard lock(mutex_);
        std::memcpy(spa->datas[0].data, latest_.data(), latest_.size());
      }
      spa->datas[0].chunk->offset = 0;
      spa->datas[0].chunk->size = static_cast<uint32_t>(latest_.size());
      spa->datas[0].chunk->stride = static_cast<int32_t>(format_.stride);
    } else if (spa->n_datas >= 1) {
      spa->datas[0].chunk->size = 0;
    }
    pw_stream_queue_buffer(stream_, buffer);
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
  std::mutex mutex_;
  std::vector<std::uint8_t> latest_;
};

}  // namespace

std::unique_ptr<CameraOutput> makePipeWireOutput(PipeWireSettings settings, LogFunction log) {
  return std::make_unique<PipeWireOutput>(std::move(settings), std::move(log));
}

}  // namespace fw
