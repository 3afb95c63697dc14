/*
 * Reads pictures from one PipeWire node and hands them on as BGRA frames. start() connects,
 * listens to the registry to find the target node and opens an input stream; the node's own format
 * list is checked on the side, to report early that no link can work. Once a format is agreed,
 * each buffer goes from onProcess() through deliver(), which checks it, converts it into a pooled
 * frame and passes it to the frame handler. Stream state, format and failure flags belong to the
 * loop's thread. The first fatal problem is reported once and ends delivery.
 */
#include "sources/pipewire/PipeWireStreamSource.h"

#include "platform/foundation/Clock.h"
#include "sources/FramePool.h"
#include "sources/RawPicture.h"
#include "sources/SourceSentences.h"
#include "sources/pipewire/PipeWireLoop.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstring>
#include <optional>

namespace fw {

namespace {

// Has to agree with the formats offered in start(): one offered there but missing here would be
// negotiated and then fail in onParamChanged().
std::optional<RawFormat> rawFormat(std::uint32_t spaFormat) {
  switch (spaFormat) {
    case SPA_VIDEO_FORMAT_BGRx:
      return RawFormat::BGRx;
    case SPA_VIDEO_FORMAT_BGRA:
      return RawFormat::BGRA;
    case SPA_VIDEO_FORMAT_RGBx:
      return RawFormat::RGBx;
    case SPA_VIDEO_FORMAT_RGBA:
      return RawFormat::RGBA;
    case SPA_VIDEO_FORMAT_YUY2:
      return RawFormat::YUY2;
    case SPA_VIDEO_FORMAT_UYVY:
      return RawFormat::UYVY;
    case SPA_VIDEO_FORMAT_NV12:
      return RawFormat::NV12;
    case SPA_VIDEO_FORMAT_I420:
      return RawFormat::I420;
    default:
      return std::nullopt;
  }
}

// The stride of plane `index` when the producer gives none.
int defaultStride(RawFormat format, int index, int width) {
  // YUY2 and UYVY pack two pixels into four bytes, so odd widths round up: 641 gives 321 * 4 =
  // 1284. For the same width NV12 has 641 for plane 0 and 642 for its interleaved chroma, I420 has
  // 321 for each chroma plane, and the four byte formats have 2564.
  switch (format) {
    case RawFormat::YUY2:
    case RawFormat::UYVY:
      return (width + 1) / 2 * 4;
    case RawFormat::NV12:
      return index == 0 ? width : (width + 1) / 2 * 2;
    case RawFormat::I420:
      return index == 0 ? width : (width + 1) / 2;
    default:
      return width * 4;
  }
}

class StreamSource final : public VideoSource {
 public:
  StreamSource(PipeWireStreamSettings settings, SourceHandlers handlers)
      : settings_(std::move(settings)), handlers_(std::move(handlers)), loop_("framewell-source") {}
  // pool_ and the other members declared after loop_ are destroyed before it, so the thread that
  // uses them has to be stopped here.
  ~StreamSource() override { stop(); }

  Status start() override {
    if (started_) return {};
    started_ = true;
    if (Status connected = loop_.connect(std::move(settings_.remote)); !connected) return connected;

    // The thread is already running. The lock is held until the stream is connected, so no
    // callback sees a half-made source, such as a null stream_.
    loop_.lock();
    // This table and the ones below are static because PipeWire keeps pointers to them for as long
    // as the listeners exist.
    static const pw_registry_events registryEvents = [] {
      pw_registry_events e{};
      e.version = PW_VERSION_REGISTRY_EVENTS;
      e.global = [](void* self, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
        static_cast<StreamSource*>(self)->onGlobal(id, type, props);
      };
      e.global_remove = [](void* self, uint32_t id) { static_cast<StreamSource*>(self)->onGlobalRemove(id); };
      return e;
    }();
    static const pw_core_events coreEvents = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.done = [](void* self, uint32_t id, int seq) {
        static_cast<StreamSource*>(self)->onCoreDone(id, seq);
      };
      return e;
    }();
    pw_core_add_listener(loop_.core(), &coreListener_, &coreEvents, this);
    coreListening_ = true;
    registry_ = pw_core_get_registry(loop_.core(), PW_VERSION_REGISTRY, 0);
    if (registry_ != nullptr) pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);

    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Screen", PW_KEY_NODE_NAME,
                                             settings_.streamName.c_str(), PW_KEY_APP_NAME, "Framewell",
                                             // Never moved to another node when ours goes.
                                             PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    if (!settings_.targetObject.empty())
      pw_properties_set(props, PW_KEY_TARGET_OBJECT, settings_.targetObject.c_str());
    // The stream takes ownership of props, so they are not freed here.
    stream_ = pw_stream_new(loop_.core(), settings_.streamName.c_str(), props);
    if (stream_ == nullptr) {
      loop_.unlock();
      return Error{fillSentence(kCannotMakePipeWireStream)};
    }
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = [](void* self, pw_stream_state, pw_stream_state state, const char* error) {
        static_cast<StreamSource*>(self)->onStateChanged(state, error);
      };
      e.param_changed = [](void* self, uint32_t id, const spa_pod* param) {
        static_cast<StreamSource*>(self)->onParamChanged(id, param);
      };
      e.process = [](void* self) { static_cast<StreamSource*>(self)->onProcess(); };
      return e;
    }();
    pw_stream_add_listener(stream_, &streamListener_, &events, this);

    // The format description is built inside this stack buffer and params points into it, so both
    // must live until pw_stream_connect() has returned.
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle defaultSize{1280, 720}, minSize{1, 1}, maxSize{16384, 16384};
    spa_fraction defaultRate{30, 1}, minRate{0, 1}, maxRate{1000, 1};
    // In an enum choice the first value is the preferred one and the alternatives follow, so BGRx
    // stands twice and the count is 9 for eight formats. Size and rate are ranges given as
    // default, minimum and maximum; the minimum rate of 0/1 also admits producers with a variable
    // rate.
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_YUY2,
                               SPA_VIDEO_FORMAT_UYVY, SPA_VIDEO_FORMAT_NV12, SPA_VIDEO_FORMAT_I420),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate)))};
    // AUTOCONNECT asks for the link to the target, and MAP_BUFFERS makes the memory readable
    // through the data pointers that deliver() uses. Without the RT_PROCESS flag, the process
    // callback runs on the loop's thread like the others, which is why the fields they share need
    // no mutex.
    const int connected = pw_stream_connect(
        stream_, PW_DIRECTION_INPUT, settings_.targetNodeId,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    loop_.unlock();
    // The result is a negative errno value, so its sign is turned for strerror().
    if (connected < 0) return Error{fillSentence(kCannotConnectPipeWireStream, {std::strerror(-connected)})};
    return {};
  }

  void stop() override {
    loop_.stopThread();
    // The listener goes before the stream, so the state changes of the teardown do not reach
    // onStateChanged() and get reported as a failure.
    if (stream_ != nullptr) {
      spa_hook_remove(&streamListener_);
      pw_stream_destroy(stream_);
      stream_ = nullptr;
    }
    if (targetNode_ != nullptr) {
      spa_hook_remove(&targetListener_);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(targetNode_));
      targetNode_ = nullptr;
    }
    if (registry_ != nullptr) {
      spa_hook_remove(&registryListener_);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
      registry_ = nullptr;
    }
    // The flag is set only once the listener was added, so this is skipped after a failed
    // connection and on a repeated stop().
    if (coreListening_) spa_hook_remove(&coreListener_);
    coreListening_ = false;
  }

 private:
  // Everything below runs on the loop's thread with its lock held.
  void onGlobal(std::uint32_t id, const char* type, const spa_dict* props) {
    // The first match is kept for good; later nodes are ignored, even one with the same name.
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || targetId_) return;
    const char* serial = props != nullptr ? spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL) : nullptr;
    const char* name = props != nullptr ? spa_dict_lookup(props, PW_KEY_NODE_NAME) : nullptr;
    // A node matches by its id, or by targetObject compared as text with its serial or its name:
    // "57" fits the node whose object.serial is "57" and also one named "57".
    const bool ours =
        id == settings_.targetNodeId ||
        (!settings_.targetObject.empty() && ((serial != nullptr && settings_.targetObject == serial) ||
                                             (name != nullptr && settings_.targetObject == name)));
    if (!ours) return;
    targetId_ = id;
    // What the node offers decides whether a link can ever carry pictures: a producer of none of
    // our formats is told at once (the link alone would just never start).
    targetNode_ =
        static_cast<pw_node*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (targetNode_ == nullptr) return;
    static const pw_node_events nodeEvents = [] {
      pw_node_events e{};
      e.version = PW_VERSION_NODE_EVENTS;
      e.param = [](void* self, int, uint32_t paramId, uint32_t, uint32_t, const spa_pod* param) {
        static_cast<StreamSource*>(self)->onTargetParam(paramId, param);
      };
      return e;
    }();
    pw_node_add_listener(targetNode_, &targetListener_, &nodeEvents, this);
    pw_node_enum_params(targetNode_, 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
    // The daemon answers in order, so the done event for this sync comes after the formats
    // requested just above. onCoreDone() recognises it by the number stored here.
    formatsSync_ = pw_core_sync(loop_.core(), PW_ID_CORE, 0);
  }

  void onTargetParam(std::uint32_t id, const spa_pod* param) {
    if (id != SPA_PARAM_EnumFormat || param == nullptr) return;
    // Counted before the pixel format is looked for: a node that offers only formats without one,
    // such as encoded video, then has a count above zero and nothing readable, which onCoreDone()
    // reports.
    ++targetFormats_;
    const spa_pod_prop* prop = spa_pod_find_prop(param, nullptr, SPA_FORMAT_VIDEO_format);
    if (prop == nullptr) return;
    std::uint32_t count = 0, choice = 0;
    // Gives the list of alternatives for a choice and a list of one for a plain value, so both go
    // through the same loop. The type check comes before the values are read as ids.
    const spa_pod* values = spa_pod_get_values(&prop->value, &count, &choice);
    if (values == nullptr || values->type != SPA_TYPE_Id) return;
    const auto* ids = static_cast<const std::uint32_t*>(SPA_POD_BODY_CONST(values));
    for (std::uint32_t i = 0; i < count; ++i)
      if (rawFormat(ids[i])) readableFormat_ = true;
  }

  // Judges the node's format list once it is complete. With three formats listed and none readable
  // the source fails; with none listed it waits. If the stream has already agreed on a format,
  // that settles the question and the list no longer matters.
  void onCoreDone(std::uint32_t id, int seq) {
    if (id != PW_ID_CORE || seq != formatsSync_ || formatsSync_ < 0) return;
    formatsSync_ = -1;
    // A node that lists no formats yet (it negotiates them later) is given the benefit of the doubt.
    if (targetFormats_ > 0 && !readableFormat_ && !format_) fail(fillSentence(kPipeWireNoReadableFormat));
  }

  void onGlobalRemove(std::uint32_t id) {
    if (targetId_ && *targetId_ == id) fail(fillSentence(kPipeWireNodeWentAway));
  }

  void onStateChanged(pw_stream_state state, const char* error) {
    // A stream is also unconnected before it has begun to connect, so that state counts as an end
    // only after CONNECTING was seen.
    if (state == PW_STREAM_STATE_CONNECTING) connecting_ = true;
    if (state != PW_STREAM_STATE_ERROR && !(state == PW_STREAM_STATE_UNCONNECTED && connecting_)) return;
    fail(state == PW_STREAM_STATE_ERROR
             ? fillSentence(kPipeWireStreamFailed, {error != nullptr ? error : fillSentence(kUnknownError)})
             : fillSentence(kPipeWireStreamEnded));
  }

  void onParamChanged(std::uint32_t id, const spa_pod* param) {
    // A null param means the format was cleared; the last format is kept until a new one arrives.
    if (id != SPA_PARAM_Format || param == nullptr) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    // The format can change while the stream runs, for instance when a window is resized. This
    // runs on the same thread as deliver(), so no picture is read with half of the old values.
    format_ = rawFormat(info.format);
    width_ = static_cast<int>(info.size.width);
    height_ = static_cast<int>(info.size.height);
    // Whatever is not marked as BT.709, including an unknown matrix, is read as BT.601.
    matrix_ = info.color_matrix == SPA_VIDEO_COLOR_MATRIX_BT709 ? YuvMatrix::BT709 : YuvMatrix::BT601;
    if (!format_ || width_ <= 0 || height_ <= 0) {
      fail(fillSentence(kPipeWireNoFormat));
      return;
    }
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[2];
    // Asks for 4 buffers and accepts 2 to 16. The data types are a bit mask, and leaving DMA-BUF
    // out of it keeps the producer to memory the CPU can read.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    // The header carries the corrupted flag that deliver() looks at; it is attached to buffers
    // only if asked for.
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    pw_stream_update_params(stream_, params, 2);
  }

  void onProcess() {
    pw_buffer* b = pw_stream_dequeue_buffer(stream_);
    if (b == nullptr) return;
    // deliver() returns early in many places, so the buffer is given back here, whatever became of
    // the picture. A buffer kept back would be lost to the producer, and the stream would stall
    // once all were gone.
    deliver(b->buffer);
    pw_stream_queue_buffer(stream_, b);
  }

  void deliver(const spa_buffer* buffer) {
    if (failed_ || !format_ || buffer->n_datas < 1) return;
    if (const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
        header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0)
      return;
    const int planes = planeCount(*format_);
    std::optional<RawPicture> picture;
    // Planes in data blocks of their own, or all in the first one.
    const bool separate = planes > 1 && buffer->n_datas >= static_cast<std::uint32_t>(planes);
    // With a plane count of 3, three blocks are read one by one, while one or two blocks count as
    // a single block that holds the whole picture.
    const int blocks = separate ? planes : 1;
    RawPlane found[3]{};
    for (int i = 0; i < blocks; ++i) {
      const spa_data& d = buffer->datas[i];
      if (d.data == nullptr || d.chunk == nullptr) return;  // not mappable (DMA-BUF) or nothing in it
      if ((d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0 || d.chunk->size == 0) return;
      // Offsets and sizes come from the producer: stay inside the mapping.
      const std::uint32_t offset = d.chunk->offset;
      // Also keeps the subtraction below from wrapping: with a maxsize of 4096, an offset of 4096
      // is dropped and 4095 leaves one byte.
      if (offset >= d.maxsize) return;
      // A stride of zero or less is replaced by the one for tightly packed rows.
      const int stride = d.chunk->stride > 0 ? d.chunk->stride : defaultStride(*format_, i, width_);
      found[i] = {static_cast<const std::uint8_t*>(d.data) + offset, d.maxsize - offset, stride};
    }
    if (separate) {
      picture = RawPicture{*format_, width_, height_, matrix_, {found[0], found[1], found[2]}};
    } else {
      // Only the first plane's start and stride are known here; the places of the others are
      // worked out from the format and size. An empty result means the picture does not fit the
      // block.
      picture = pictureInOneBlock(*format_, width_, height_, found[0].data, found[0].size, found[0].stride,
                                  matrix_);
    }
    if (!picture) {
      noteBadPicture(fillSentence(kPictureDoesNotFit));
      return;
    }
    FramePool::Writable out = pool_.take(width_, height_);
    // Without a frame from the pool this picture is skipped silently, and the next one tries
    // again.
    if (!out.frame) return;
    if (Status converted = convertToBGRA(*picture, out.pixels, static_cast<int>(out.frame->stride));
        !converted) {
      noteBadPicture(converted.error().message);
      return;
    }
    // The time is our own clock's after the conversion, not the producer's. The sequence number
    // counts delivered frames, so a dropped picture leaves no gap in it.
    out.frame->timestamp = monotonicNanoseconds();
    out.frame->sequence = sequence_++;
    if (handlers_.frame) handlers_.frame(std::move(out.frame));
  }

  // A producer that sends broken pictures gets them dropped; the user hears of it once.
  void noteBadPicture(const std::string& why) {
    // Unlike fail(), this leaves failed_ alone, so later pictures that are intact still get
    // through.
    if (badPictureNoted_) return;
    badPictureNoted_ = true;
    if (handlers_.problem) handlers_.problem(fillSentence(kPicturesDropped, {why}));
  }

  // Only the first reason reaches the user: a vanishing node may also unconnect the stream, and
  // the second call is ignored. The thread keeps running until stop(), while deliver() drops what
  // still arrives.
  void fail(const std::string& why) {
    if (failed_) return;
    failed_ = true;
    if (handlers_.problem) handlers_.problem(why);
  }

  PipeWireStreamSettings settings_;
  SourceHandlers handlers_;
  PipeWireLoop loop_;  // first: it outlives the stream and registry below
  pw_stream* stream_ = nullptr;
  pw_registry* registry_ = nullptr;
  pw_node* targetNode_ = nullptr;
  spa_hook streamListener_{};
  spa_hook registryListener_{};
  spa_hook targetListener_{};
  spa_hook coreListener_{};
  bool coreListening_ = false;
  bool started_ = false;

  // Loop thread only.
  std::optional<std::uint32_t> targetId_;
  std::optional<RawFormat> format_;
  int width_ = 0;
  int height_ = 0;
  YuvMatrix matrix_ = YuvMatrix::BT601;
  std::uint64_t sequence_ = 0;
  bool failed_ = false;
  bool connecting_ = false;
  // The sequence number of the pending sync, or -1 when none is awaited.
  int formatsSync_ = -1;
  int targetFormats_ = 0;
  bool readableFormat_ = false;
  bool badPictureNoted_ = false;
  FramePool pool_;
};

}  // namespace

std::unique_ptr<VideoSource> makePipeWireStreamSource(PipeWireStreamSettings settings,
                                                      SourceHandlers handlers) {
  return std::make_unique<StreamSource>(std::move(settings), std::move(handlers));
}

}  // namespace fw
