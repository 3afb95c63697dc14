#include "plugin/PipeWireOutput.h"

#include "plugin/PipeWireFormats.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include "platform/foundation/Posix.h"
#include "platform/video/Convert.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace fw {

namespace {

constexpr const char* kNodeName = "framewell-camera";

class PipeWireOutput final : public CameraOutput {
 public:
  PipeWireOutput(PipeWireSettings settings, LogFunction log)
      : settings_(std::move(settings)),
        log_(std::move(log)),
        modes_(pipeWireModes(settings_.width, settings_.height, settings_.rate)),
        mode_{settings_.width, settings_.height, settings_.rate},
        drawn_(layout(mode_)) {
    pw_init(nullptr, nullptr);
  }

  ~PipeWireOutput() override {
    if (loop_ != nullptr) pw_thread_loop_stop(loop_);
    if (repeatTimer_ != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), repeatTimer_);
    if (stream_ != nullptr) pw_stream_destroy(stream_);
    if (core_ != nullptr) {
      spa_hook_remove(&coreListener_);
      pw_core_disconnect(core_);
    }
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
    // The daemon going away (it stopped, or restarts after an update) arrives as an error of
    // the core; the stream itself says nothing then.
    static const pw_core_events coreEvents = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.error = [](void* self, uint32_t id, int, int res, const char* message) {
        if (id == PW_ID_CORE && res == -EPIPE) static_cast<PipeWireOutput*>(self)->onDaemonGone(message);
      };
      return e;
    }();
    pw_core_add_listener(core_, &coreListener_, &coreEvents, this);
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

    // Two formats, in order of preference, each in every mode. BGRx first: a reader that takes
    // RGB gets the colours exactly as the camera computed them (GStreamer's PipeWire source in
    // Debian 12 carries no colour matrix and would read Y'CbCr of HD sizes as BT.709). YUY2
    // second, for readers that want Y'CbCr (browsers), announced as what it is: BT.601,
    // limited range.
    std::vector<std::uint8_t> buffer(8192);
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), static_cast<uint32_t>(buffer.size()));
    const spa_pod* params[2] = {pipeWireEnumFormat(builder, SPA_VIDEO_FORMAT_BGRx, settings_, modes_),
                                pipeWireEnumFormat(builder, SPA_VIDEO_FORMAT_YUY2, settings_, modes_)};
    repeatTimer_ = pw_loop_add_timer(
        pw_thread_loop_get_loop(loop_),
        [](void* self, uint64_t) { static_cast<PipeWireOutput*>(self)->onRepeat(); }, this);
    const int connected = pw_stream_connect(
        stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 2);
    pw_thread_loop_unlock(loop_);
    if (connected < 0) return failed(posix::errnoText("cannot publish the camera node", -connected));
    std::string modes;
    for (const PipeWireMode& mode : modes_)
      modes += (modes.empty() ? "" : ", ") + std::to_string(mode.width) + "x" + std::to_string(mode.height);
    std::string rates;
    for (const int rate : pipeWireRates(settings_.rate))
      rates += (rates.empty() ? "" : ", ") + std::to_string(rate);
    log_("PipeWire: camera node \"framewell-camera\" (\"" + settings_.description + "\") offers " + modes +
         " at " + rates + " pictures/s, BGRx and YUY2 (BT.601)");
    return {};
  }

  // The size the reader chose (the configured one until a reader has chosen), so that the
  // camera fits frames straight into it.
  bool formatFollowsReaders() const override { return true; }

  OutputFormat format() const override {
    std::lock_guard lock(modeMutex_);
    drawn_ = layout(mode_);
    return drawn_;
  }

  // Converts the picture straight into a buffer of the stream, which goes to the readers on
  // the graph cycle triggered here; with no free buffer (readers behind) the picture is lost.
  // A reader at a lower rate than the camera's gets every second (third, ...) picture; one at
  // a higher rate gets each picture again in between, evenly spaced.
  void writeFrame(const std::uint8_t* picture) override {
    pw_thread_loop_lock(loop_);
    if (streaming_) {
      const OutputFormat drawn = drawnFormat();
      // How many pictures of the reader's rate fall into this one of the camera's.
      const long long before = pictures_ * negotiatedRate_ / settings_.rate;
      ++pictures_;
      const long long count = pictures_ * negotiatedRate_ / settings_.rate - before;
      if (count > 0 && send(picture, drawn)) {
        if (count > 1) {
          last_.assign(picture, picture + drawn.frameBytes());
          lastFormat_ = drawn;
          repeatsLeft_ = static_cast<int>(count - 1);
          timespec every{0, static_cast<long>(1'000'000'000LL / negotiatedRate_)};
          pw_loop_update_timer(pw_thread_loop_get_loop(loop_), repeatTimer_, &every, &every, false);
        }
      }
    }
    pw_thread_loop_unlock(loop_);
  }

  OutputState state() const override {
    OutputState state;
    state.kind = CameraOutputKind::PipeWire;
    state.name = kNodeName;
    state.open = core_ != nullptr && !failed_.load();
    // A linked consumer is what makes the stream run; how many there are it does not say.
    state.readers = streamingNow_.load() ? 1u : 0u;
    if (!state.open)
      state.problem = core_ == nullptr || daemonGone_.load()
                          ? "PipeWire is not running for this user: start it with systemctl --user "
                            "start pipewire wireplumber"
                          : "the PipeWire camera node failed: restart PipeWire with systemctl --user "
                            "restart pipewire wireplumber";
    return state;
  }

 private:
  // Logs and returns the reason; what open() has made so far stays for the destructor to release.
  Status failed(const std::string& why) {
    log_("PipeWire: " + why);
    return Error{"PipeWire: " + why};
  }

  // The callbacks below run on the PipeWire loop's thread, with its lock held.
  void onDaemonGone(const char* message) {
    daemonGone_.store(true);
    if (failed_.exchange(true)) return;
    streaming_ = false;
    streamingNow_.store(false);
    log_(std::string("PipeWire: the connection to the daemon ended") +
         (message != nullptr ? std::string(": ") + message : std::string()));
  }

  void onStateChanged(pw_stream_state, pw_stream_state state, const char* error) {
    streaming_ = state == PW_STREAM_STATE_STREAMING;
    streamingNow_.store(streaming_);
    if (state == PW_STREAM_STATE_ERROR) failed_.store(true);
    if (state == PW_STREAM_STATE_ERROR)
      log_(std::string("PipeWire: the camera node failed: ") + (error != nullptr ? error : "unknown error"));
    else if (state == PW_STREAM_STATE_STREAMING)
      log_("PipeWire: a program is reading the camera");
    else if (state == PW_STREAM_STATE_PAUSED && wasStreaming_)
      log_("PipeWire: no program is reading the camera");
    wasStreaming_ = streaming_;
  }

  void onParamChanged(uint32_t id, const spa_pod* param) {
    if (id != SPA_PARAM_Format) return;
    if (param == nullptr) {
      // No reader holds a format any more: back to the configured mode.
      setMode({settings_.width, settings_.height, settings_.rate});
      return;
    }
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    // Only what was offered is taken; anything else keeps the configured mode.
    PipeWireMode mode{
        static_cast<int>(info.size.width), static_cast<int>(info.size.height),
        info.framerate.denom == 0 ? 0 : static_cast<int>(info.framerate.num / info.framerate.denom)};
    const std::vector<int> rates = pipeWireRates(settings_.rate);
    if (std::none_of(
            modes_.begin(), modes_.end(),
            [&](const PipeWireMode& m) { return m.width == mode.width && m.height == mode.height; }) ||
        std::find(rates.begin(), rates.end(), mode.rate) == rates.end()) {
      log_("PipeWire: a reader asks for " + std::to_string(mode.width) + "x" + std::to_string(mode.height) +
           " at " + std::to_string(mode.rate) + ", which is not offered");
      mode = {settings_.width, settings_.height, settings_.rate};
    }
    setMode(mode);
    rgb_ = info.format == SPA_VIDEO_FORMAT_BGRx;
    log_(std::string("PipeWire: a reader takes ") + std::to_string(mode.width) + "x" +
         std::to_string(mode.height) + " " + (rgb_ ? "BGRx" : "YUY2") + " at " + std::to_string(mode.rate) +
         " pictures/s");
    const std::size_t stride = static_cast<std::size_t>(mode.width) * (rgb_ ? 4 : 2);
    const std::size_t size = stride * static_cast<std::size_t>(mode.height);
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

  // The repeat timer, on the loop's thread: the last picture once more for a faster reader.
  void onRepeat() {
    if (repeatsLeft_ <= 0 || !streaming_) return;
    if (--repeatsLeft_ == 0) {
      timespec never{0, 0};
      pw_loop_update_timer(pw_thread_loop_get_loop(loop_), repeatTimer_, &never, nullptr, false);
    }
    send(last_.data(), lastFormat_);
  }

  void setMode(const PipeWireMode& mode) {
    std::lock_guard lock(modeMutex_);
    mode_ = mode;
    negotiatedRate_ = std::max(1, mode.rate);
    pictures_ = 0;
    repeatsLeft_ = 0;
  }

  OutputFormat drawnFormat() const {
    std::lock_guard lock(modeMutex_);
    return drawn_;
  }

  // One picture to the readers, under the loop's lock; false when it was drawn for another
  // size than the readers take now (the camera draws the next one for theirs).
  bool send(const std::uint8_t* picture, const OutputFormat& drawn) {
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    if (buffer == nullptr) {
      pw_stream_trigger_process(stream_);
      return true;
    }
    const bool filled = fill(buffer->buffer, picture, drawn);
    pw_stream_queue_buffer(stream_, buffer);
    pw_stream_trigger_process(stream_);
    return filled;
  }

  // Writes one picture into a stream buffer in the negotiated format.
  bool fill(spa_buffer* spa, const std::uint8_t* picture, const OutputFormat& drawn) {
    if (spa->n_datas < 1) return false;
    spa_data& data = spa->datas[0];
    PipeWireMode mode;
    {
      std::lock_guard lock(modeMutex_);
      mode = mode_;
    }
    const int width = mode.width, height = mode.height;
    const std::size_t stride = static_cast<std::size_t>(width) * (rgb_ ? 4 : 2);
    const std::size_t size = stride * static_cast<std::size_t>(height);
    if (data.data == nullptr || data.maxsize < size || drawn.width != width || drawn.height != height) {
      data.chunk->size = 0;
      return false;
    }
    auto* out = static_cast<std::uint8_t*>(data.data);
    const Status filled = rgb_ ? convertYUYVToBGRA(picture, static_cast<int>(drawn.stride), out,
                                                   static_cast<int>(stride), width, height)
                               : copyRows(picture, static_cast<int>(drawn.stride), out,
                                          static_cast<int>(stride), width * 2, height);
    // A buffer that was not filled goes out empty rather than with what it held before.
    if (!filled) {
      data.chunk->size = 0;
      return false;
    }
    data.chunk->offset = 0;
    data.chunk->size = static_cast<uint32_t>(size);
    data.chunk->stride = static_cast<int32_t>(stride);
    return true;
  }

  static OutputFormat layout(const PipeWireMode& mode) {
    return {mode.width, mode.height, static_cast<std::size_t>(mode.width) * 2, kPixelFormat_422YpCbCr8_yuvs};
  }

  PipeWireSettings settings_;
  LogFunction log_;
  const std::vector<PipeWireMode> modes_;
  mutable std::mutex modeMutex_;
  PipeWireMode mode_;           // what the readers take; under modeMutex_
  mutable OutputFormat drawn_;  // what format() last told the camera; under modeMutex_
  pw_thread_loop* loop_ = nullptr;
  spa_source* repeatTimer_ = nullptr;
  // Under the loop's lock: the reader's rate, the camera's pictures since it chose it, and the
  // picture a faster reader gets again.
  long long negotiatedRate_ = 1;
  long long pictures_ = 0;
  int repeatsLeft_ = 0;
  std::vector<std::uint8_t> last_;
  OutputFormat lastFormat_;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
  spa_hook coreListener_{};
  bool streaming_ = false;  // loop thread, under the loop's lock
  bool wasStreaming_ = false;
  bool rgb_ = false;  // the readers take BGRx; under the loop's lock
  std::atomic<bool> streamingNow_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> daemonGone_{false};
};

}  // namespace

// Nothing contacts the daemon until open() is called on the result.
std::unique_ptr<CameraOutput> makePipeWireOutput(PipeWireSettings settings, LogFunction log) {
  return std::make_unique<PipeWireOutput>(std::move(settings), std::move(log));
}

}  // namespace fw
