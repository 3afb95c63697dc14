#pragma once

// The pieces of a PipeWire video source node of another program, as a screen recorder or a
// camera program makes one: BGRx pictures of one size and rate, from a node that drives its own
// graph cycles.

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstddef>
#include <cstdint>

namespace fw::test {

// Connects `stream` as such a node, offering width x height BGRx at `rate` frames a second and
// nothing else; pw_stream_connect's result. Call with the stream's loop locked.
inline int connectVideoSource(pw_stream* stream, int width, int height, int rate) {
  std::uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_rectangle size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  spa_fraction fraction{static_cast<std::uint32_t>(rate), 1};
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
      SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&fraction)))};
  return pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                           static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                           params, 1);
}

// Asks for buffers of whole width x height BGRx pictures, in memory or shared memory: the
// answer to the format the reader chose (param_changed with SPA_PARAM_Format).
inline void requestPictureBuffers(pw_stream* stream, int width, int height) {
  const int stride = width * 4;
  std::uint8_t buffer[512];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
      SPA_POD_Int(stride * height), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))))};
  pw_stream_update_params(stream, params, 1);
}

// Takes the next free buffer of `stream`, lets `write(bytes)` fill it with a width x height
// picture, `width` * 4 bytes a row, and queues it. A buffer too small for the picture goes back
// empty, unwritten.
template <typename Write>
void queuePicture(pw_stream* stream, int width, int height, Write write) {
  pw_buffer* b = pw_stream_dequeue_buffer(stream);
  if (b == nullptr) return;
  spa_data& d = b->buffer->datas[0];
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  const std::size_t bytes = stride * static_cast<std::size_t>(height);
  if (d.data != nullptr && d.maxsize >= bytes) {
    write(static_cast<std::uint8_t*>(d.data));
    d.chunk->offset = 0;
    d.chunk->size = static_cast<std::uint32_t>(bytes);
    d.chunk->stride = static_cast<std::int32_t>(stride);
  }
  pw_stream_queue_buffer(stream, b);
}

}  // namespace fw::test
