#pragma once

// A video reader on the PipeWire graph, as a conferencing program would be: a stream of its own
// named `name` that asks for one raw format, size and rate and hands every picture it receives
// to a function, on the stream's own thread. Link it to a node by hand (pw-link NODE:out_0
// NAME:in_0) where no session manager runs, or let the session manager link it (`autoconnect`).
// Needs pw_init() first.

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace fw::test {

class PipeWireReader {
 public:
  // Called with the picture's bytes (valid only during the call).
  using Sink = std::function<void(const std::uint8_t* bytes, std::size_t size)>;

  PipeWireReader(const std::string& name, int width, int height, std::uint32_t format, Sink sink,
                 int pictureRate = 30, bool autoconnect = false)
      : sink_(std::move(sink)) {
    loop_ = pw_thread_loop_new(name.c_str(), nullptr);
    pw_thread_loop_start(loop_);
    pw_thread_loop_lock(loop_);
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.process = [](void* self) { static_cast<PipeWireReader*>(self)->onProcess(); };
      return e;
    }();
    stream_ = pw_stream_new_simple(pw_thread_loop_get_loop(loop_), name.c_str(),
                                   pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                     "Capture", PW_KEY_NODE_NAME, name.c_str(), nullptr),
                                   &events, this);
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle size{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    spa_fraction rate{static_cast<uint32_t>(pictureRate), 1};
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format, SPA_POD_Id(format), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)))};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS |
                                                    (autoconnect ? PW_STREAM_FLAG_AUTOCONNECT : 0));
    connected_ = stream_ != nullptr &&
                 pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) == 0;
    pw_thread_loop_unlock(loop_);
  }
  ~PipeWireReader() {
    pw_thread_loop_stop(loop_);
    if (stream_ != nullptr) pw_stream_destroy(stream_);
    pw_thread_loop_destroy(loop_);
  }
  PipeWireReader(const PipeWireReader&) = delete;
  PipeWireReader& operator=(const PipeWireReader&) = delete;

  bool connected() const { return connected_; }

 private:
  void onProcess() {
    pw_buffer* b = pw_stream_dequeue_buffer(stream_);
    if (b == nullptr) return;
    const spa_data& d = b->buffer->datas[0];
    if (d.data != nullptr && d.chunk->size > 0 && d.chunk->offset + d.chunk->size <= d.maxsize)
      sink_(static_cast<const std::uint8_t*>(d.data) + d.chunk->offset, d.chunk->size);
    pw_stream_queue_buffer(stream_, b);
  }

  Sink sink_;
  pw_thread_loop* loop_ = nullptr;
  pw_stream* stream_ = nullptr;
  bool connected_ = false;
};

}  // namespace fw::test
