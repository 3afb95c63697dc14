#include "output/stage/OutputTarget.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <optional>

namespace fw {

namespace {

// Rows of whole 64-byte lines keep libyuv's vector loads and stores on aligned addresses.
constexpr std::size_t kBufferAlignment = 64;

// Bytes per row rounded up to 16, without the 32-bit wrap.
std::uint64_t roundedRow(std::uint32_t width, std::uint64_t bytesPerPixel) {
  return (std::uint64_t(width) * bytesPerPixel + 15u) & ~std::uint64_t(15);
}

// rowBytes x height when it fits in 32 bits.
std::optional<std::uint32_t> size32(std::uint64_t rowBytes, std::uint32_t height) {
  const std::uint64_t size = rowBytes * height;  // below 2^35 x 2^32: no 64-bit overflow
  if (size > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return std::uint32_t(size);
}

// The 2vuy buffer goes to the clients even when no conversion has filled it yet (a failed
// wrapper or session on the first frame): they get black rather than whatever the heap held.
void fillBlack2vuy(std::uint8_t* buffer, std::uint32_t size) {
  static constexpr std::uint8_t kBlack[4] = {128, 16, 128, 16};  // Cb, Y'0, Cr, Y'1
  for (std::uint32_t i = 0; i + 4 <= size; i += 4) std::memcpy(buffer + i, kBlack, 4);
}

}  // namespace

OutputTarget::OutputTarget(OutputResourceMade made) : made_(std::move(made)) {}

OutputTarget::~OutputTarget() { DisposeFBO(); }

void OutputTarget::CreateFBO(const std::shared_ptr<GLContext>& context, std::uint32_t w, std::uint32_t h) {
  if (context == fboContext_ && fbo_ && fboWidth_ == w && fboHeight_ == h) return;
  DisposeFBO();
  if (!context) return;

  fboContext_ = context;
  const SavedContext saved = pushContex(fboContext_);
  QOpenGLFunctions_3_2_Core* f = fboContext_->functions();

  GLuint name = 0;
  f->glGenFramebuffers(1, &name);
  fbo_ = GLFramebuffer(fboContext_, name);
  f->glBindFramebuffer(GL_FRAMEBUFFER, name);
  name = 0;
  f->glGenTextures(1, &name);
  fboTexture_ = GLTexture(fboContext_, name);
  f->glBindTexture(GL_TEXTURE_2D, name);
  f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(w), GLsizei(h), 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                  nullptr);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
  if (made_) made_(OutputResource::Target);

  fboWidth_ = w;
  fboHeight_ = h;

  // Sizes are 32-bit: a frame whose buffers would not fit gets none (sizes 0, so nothing is
  // rendered or sent) instead of wrapped, too small ones that the send would read past.
  fboRGBBufferRowBytes_ = outputRGBRowBytes(w);
  fboYUVBufferRowBytes_ = outputYUVRowBytes(w);
  const std::optional<std::uint32_t> rgbSize = size32(roundedRow(w, 4), h);
  const std::optional<std::uint32_t> yuvSize = size32(roundedRow(w, 2), h);
  if (rgbSize && yuvSize) {
    fboRGBBuffer_ = allocate(*rgbSize);
    HeapBuffer yuv = allocate(*yuvSize);
    if (fboRGBBuffer_ && yuv) {
      yuvBuffers_.assign(1, SharedBuffer(yuv.release(), FreeDeleter{}));
      yuvCurrent_ = 0;
      fboRGBBufferSize_ = *rgbSize;
      fboYUVBufferSize_ = *yuvSize;
      if (made_) {
        made_(OutputResource::Buffer);
        made_(OutputResource::Buffer);
      }
      fillBlack2vuy(fboYUVBuffer(), fboYUVBufferSize_);
    } else {
      fboRGBBuffer_.reset();
    }
  }

  f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  popContext(saved);
}

void OutputTarget::DisposeFBO() {
  if (fboContext_) {
    const SavedContext saved = pushContex(fboContext_);
    fbo_.reset();
    fboTexture_.reset();
    popContext(saved);
    fboContext_.reset();
  }
  fboRGBBuffer_.reset();
  fboRGBBufferSize_ = 0;
  fboRGBBufferRowBytes_ = 0;
  // Buffers still held by someone go when they let go.
  yuvBuffers_.clear();
  yuvCurrent_ = 0;
  yuvSetAside_.reset();
  fboYUVBufferSize_ = 0;
  fboYUVBufferRowBytes_ = 0;
}

OutputTarget::HeapBuffer OutputTarget::allocate(std::uint32_t size) {
  if (size == 0) return nullptr;
  const std::size_t rounded =
      (std::size_t(size) + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
  return HeapBuffer(static_cast<std::uint8_t*>(std::aligned_alloc(kBufferAlignment, rounded)));
}

const OutputTarget::SharedBuffer& OutputTarget::yuvBuffer() const {
  static const SharedBuffer none;
  return yuvCurrent_ < yuvBuffers_.size() ? yuvBuffers_[yuvCurrent_] : none;
}

bool OutputTarget::buffersReady() const {
  return fboRGBBuffer_ && fboRGBBufferSize_ != 0 && yuvBuffer() && fboYUVBufferSize_ != 0;
}

void OutputTarget::detachSentPixels() {
  // Buffers kept for use again; while more are held at once, the extra ones are made and freed.
  constexpr std::size_t kKept = 4;
  yuvSetAside_.reset();
  // use_count() is a relaxed read: the fence orders the sending thread's last reads of a buffer
  // (before it let go of it, a release) before the writes into it that follow here.
  if (!yuvBuffer() || yuvBuffer().use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    return;
  }
  std::optional<std::size_t> free;
  for (std::size_t i = 0; i < yuvBuffers_.size() && !free; ++i) {
    if (i != yuvCurrent_ && yuvBuffers_[i].use_count() == 1) free = i;
  }
  std::atomic_thread_fence(std::memory_order_acquire);
  if (!free) {
    HeapBuffer made = allocate(fboYUVBufferSize_);
    // Without memory for another buffer the pixels are written where they are, as before there
    // were several.
    if (!made) return;
    if (made_) made_(OutputResource::Buffer);
    SharedBuffer buffer(made.release(), FreeDeleter{});
    if (yuvBuffers_.size() >= kKept) {
      // Not kept: drops the oldest one set aside that somebody else still holds.
      for (std::size_t i = 0; i < yuvBuffers_.size(); ++i) {
        if (i == yuvCurrent_) continue;
        yuvBuffers_[i] = std::move(buffer);
        free = i;
        break;
      }
    } else {
      yuvBuffers_.push_back(std::move(buffer));
      free = yuvBuffers_.size() - 1;
    }
  }
  yuvSetAside_ = yuvCurrent_;
  yuvCurrent_ = *free;
}

void OutputTarget::keepSentPixels() {
  if (!yuvSetAside_) return;
  yuvCurrent_ = *yuvSetAside_;
  yuvSetAside_.reset();
}

// The frame message carries width x height x 2 bytes and no row length, so the rows must
// follow each other without the padding that rounds them to 16 bytes. Widths that are a
// multiple of 8 have none and stay untouched. Each row moves towards the buffer's start, past
// rows already placed, so a forward pass never overwrites a row it has yet to move.
void OutputTarget::packRows() {
  const std::size_t packed = std::size_t(fboWidth_) * 2;
  const std::size_t stride = fboYUVBufferRowBytes_;
  if (packed == stride) return;
  std::uint8_t* base = fboYUVBuffer();
  for (std::size_t y = 1; y < fboHeight_; ++y) std::memmove(base + y * packed, base + y * stride, packed);
}

const unsigned char* OutputTarget::framePixels(FrameSize size) const {
  if (!yuvBuffer()) return nullptr;
  constexpr double kLimit = 4294967296.0;  // a 32-bit size; beyond it no buffer can hold the frame
  if (!(size.width >= 0.0 && size.width < kLimit && size.height >= 0.0 && size.height < kLimit))
    return nullptr;
  const std::uint64_t w = std::uint64_t(size.width);
  const std::uint64_t h = std::uint64_t(size.height);
  if (w * h * 2 > fboYUVBufferSize_) return nullptr;
  return fboYUVBuffer();
}

}  // namespace fw
