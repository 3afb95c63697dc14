#pragma once

// The output target and the output buffers: the offscreen framebuffer with its colour texture in
// a GL context, the BGRA read-back buffer and the 2vuy buffer, for one context and frame size at
// a time.

#include "platform/gl/GLContext.h"
#include "platform/gl/GLObjects.h"
#include "platform/video/FrameSize.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace fw {

// Row bytes of the output buffers for `width` pixels: width x 4 (BGRA) and width x 2 (2vuy),
// each rounded up to a multiple of 16, in unsigned 32-bit arithmetic.
constexpr std::uint32_t outputRGBRowBytes(std::uint32_t width) { return (width * 4u + 15u) & ~15u; }
constexpr std::uint32_t outputYUVRowBytes(std::uint32_t width) { return (width * 2u + 15u) & ~15u; }

// What the output stage makes, as its owner may watch it being made (OutputStageDependencies).
enum class OutputResource { Target, Buffer, Session, Conversion };
using OutputResourceMade = std::function<void(OutputResource)>;

// Main thread only.
class OutputTarget {
 public:
  // What pushContex() found current, for popContext().
  using SavedContext = SavedCurrentContext;

  // `made` (may be empty) hears of every target and every buffer made.
  explicit OutputTarget(OutputResourceMade made = {});
  // Disposes the target and buffers. The target's context must still be usable.
  ~OutputTarget();
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

  // Makes target and buffers match `context` and w x h: nothing changes when they already do;
  // otherwise the old ones are disposed and new ones made, the previous current context restored
  // after. A size whose buffers do not fit in 32-bit sizes, or that cannot be allocated, leaves
  // both buffers empty (sizes 0). A new 2vuy buffer holds black until the first conversion.
  void CreateFBO(const std::shared_ptr<GLContext>& context, std::uint32_t w, std::uint32_t h);
  // Deletes the target (with its context current), drops the context and frees the buffers.
  // fboWidth/fboHeight stay. Calling it again changes nothing.
  void DisposeFBO();

  // Makes `context` current (unless it already is) and says what was current before
  // (GLContext::push).
  static SavedContext pushContex(const std::shared_ptr<GLContext>& context) {
    return GLContext::push(context);
  }
  // Makes current again what pushContex() found (GLContext::pop).
  static void popContext(const SavedContext& saved) { GLContext::pop(saved); }

  // True when both buffers exist with non-zero sizes: a frame may be rendered and sent.
  bool buffersReady() const;

  // The frame message carries width x height x 2 bytes and no row length: moves the 2vuy rows
  // back to back, top row first, from their rounded row distance.
  void packRows();

  // Before the 2vuy buffer is written for a frame: while the pixels sent last are still held
  // through framePixelsKeeper() (a camera client that has not taken them all yet), another buffer
  // takes their place, so that they go out unchanged; its contents are undefined until written.
  // Buffers set aside are used again once nobody holds them.
  void detachSentPixels();
  // The frame's pixels could not be written after detachSentPixels(): the pixels sent last are
  // the 2vuy buffer's again.
  void keepSentPixels();
  // Keeps the 2vuy buffer, and so framePixels(), alive and unchanged for as long as it is held:
  // the buffer is not written again before detachSentPixels() has set it aside.
  std::shared_ptr<const void> framePixelsKeeper() const { return yuvBuffer(); }
  // The 2vuy pixels to send with a frame of `size` (the frame image's texture size), or null
  // when trunc(width) x trunc(height) x 2 bytes would not lie inside the 2vuy buffer.
  const unsigned char* framePixels(FrameSize size) const;

  const std::shared_ptr<GLContext>& fboContext() const { return fboContext_; }
  GLuint fbo() const { return fbo_.get(); }
  std::uint32_t fboWidth() const { return fboWidth_; }
  std::uint32_t fboHeight() const { return fboHeight_; }
  std::uint8_t* fboRGBBuffer() const { return fboRGBBuffer_.get(); }
  std::uint32_t fboRGBBufferSize() const { return fboRGBBufferSize_; }
  std::uint32_t fboRGBBufferRowBytes() const { return fboRGBBufferRowBytes_; }
  std::uint8_t* fboYUVBuffer() const { return yuvBuffer().get(); }
  std::uint32_t fboYUVBufferSize() const { return fboYUVBufferSize_; }
  std::uint32_t fboYUVBufferRowBytes() const { return fboYUVBufferRowBytes_; }

 private:
  struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  using HeapBuffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;
  using SharedBuffer = std::shared_ptr<std::uint8_t>;

  static HeapBuffer allocate(std::uint32_t size);
  const SharedBuffer& yuvBuffer() const;

  OutputResourceMade made_;
  std::shared_ptr<GLContext> fboContext_;
  GLFramebuffer fbo_;
  GLTexture fboTexture_;
  std::uint32_t fboWidth_ = 0;
  std::uint32_t fboHeight_ = 0;
  HeapBuffer fboRGBBuffer_;
  std::uint32_t fboRGBBufferSize_ = 0;
  std::uint32_t fboRGBBufferRowBytes_ = 0;
  // The 2vuy buffers of the current size: the one written now, and those set aside for pixels
  // still being sent. Held only here when nobody else holds them.
  std::vector<SharedBuffer> yuvBuffers_;
  std::size_t yuvCurrent_ = 0;
  std::optional<std::size_t> yuvSetAside_;  // the one detachSentPixels() set aside last
  std::uint32_t fboYUVBufferSize_ = 0;
  std::uint32_t fboYUVBufferRowBytes_ = 0;
};

}  // namespace fw
