#pragma once

// The output stage: the offscreen target in the shared GL context, the BGRA read-back buffer
// and the 2vuy buffer, the pixel-transfer session between them, and the per-frame output step
// that hands each frame to the frame server as 2vuy. A frame goes one of two roads, with the same
// bytes, timestamp, rate and size (docs/output.md): the direct road converts the frame's pixels
// straight from the memory they arrived in; the GL road renders the frame into the target, reads
// it back and converts the read-back.

#include "output/stage/OutputRender.h"
#include "platform/foundation/Clock.h"
#include "platform/gl/GLContext.h"
#include "platform/gl/GLObjects.h"
#include "platform/sharing/Syphon.h"
#include "platform/video/ConversionPool.h"
#include "platform/video/PixelBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

namespace fw {

// The rate announced with every frame: 30000/1000.
inline constexpr std::uint32_t kOutputFpsNumerator = 30000;
inline constexpr std::uint32_t kOutputFpsDenominator = 1000;

// Row bytes of the output buffers for `width` pixels: width x 4 (BGRA) and width x 2 (2vuy),
// each rounded up to a multiple of 16, in unsigned 32-bit arithmetic.
constexpr std::uint32_t outputRGBRowBytes(std::uint32_t width) { return (width * 4u + 15u) & ~15u; }
constexpr std::uint32_t outputYUVRowBytes(std::uint32_t width) { return (width * 2u + 15u) & ~15u; }

// Which road the frames take.
enum class OutputRoad {
  Direct,  // from the frame's CPU pixels when it has them; the GL road for frames without
  GL,      // always rendered, read back and converted
};

// The road the environment variable FRAMEWELL_OUTPUT_ROAD asks for: "gl" gives the GL road;
// unset, empty or "direct" the direct road; any other value the direct road, said in the log.
OutputRoad outputRoadFromEnvironment();

// What the stage works with, given at construction. Members left empty take the defaults.
struct OutputStageDependencies {
  OutputRoad road = OutputRoad::Direct;
  // Threads that convert a frame, the caller's included; 0: defaultConversionThreads().
  int conversionThreads = 0;
  // Wraps memory as a pixel buffer; default: PixelBuffer::createWithBytes.
  std::function<Expected<PixelBuffer>(std::size_t width, std::size_t height, PixelFormat format, void* base,
                                      std::size_t rowBytes)>
      wrap{};
  // Makes the pixel-transfer session on the stage's pool, or null when none can be made; default:
  // a PixelTransferSession on that pool.
  std::function<std::unique_ptr<PixelTransferSession>(ConversionPool* pool)> makeSession{};
  // The GL road's render; default: an OutputRender with the built-in shaders.
  std::shared_ptr<OutputRender> render{};
};

// Hands one 2vuy frame on: `frame` holds trunc(width) x trunc(height) x 2 bytes, rows back to
// back, valid during the call (the frame server's sendFrameWithSize).
using FrameSend = std::function<void(const unsigned char* frame, FrameSize size, std::uint64_t timestamp,
                                     std::uint32_t fpsNumerator, std::uint32_t fpsDenominator)>;

// Owned by the camera road; main thread only. Holds the target and buffers for one
// context and size at a time and the session for its whole life.
class OutputStage {
 public:
  // What pushContex() found current, for popContext().
  using SavedContext = SavedCurrentContext;

  // How often each resource has been made; every frame of one size and context adds nothing.
  struct Counters {
    std::uint64_t targetsMade = 0;
    std::uint64_t buffersAllocated = 0;
    std::uint64_t sessionsMade = 0;
    std::uint64_t conversions = 0;
  };

  explicit OutputStage(OutputStageDependencies dependencies = {});
  // Disposes the target and buffers, then invalidates and drops the session. The target's
  // context must still be usable (its owner outlives this stage, or holds it through us).
  ~OutputStage();
  OutputStage(const OutputStage&) = delete;
  OutputStage& operator=(const OutputStage&) = delete;

  // Makes target and buffers match `client.context()` and w x h: nothing changes when they
  // already do; otherwise the old ones are disposed and new ones made. A size whose buffers do
  // not fit in 32-bit sizes, or that cannot be allocated, leaves both buffers empty (sizes 0).
  // A new 2vuy buffer holds black until the first conversion.
  void CreateFBO(const SyphonClient& client, std::uint32_t w, std::uint32_t h);
  void CreateFBO(const std::shared_ptr<GLContext>& context, std::uint32_t w, std::uint32_t h);
  // Deletes the target (with its context current), drops the context and frees the buffers.
  // fboWidth/fboHeight and the session stay. Calling it again changes nothing.
  void DisposeFBO();

  // Makes `context` current (unless it already is) and says what was current before
  // (GLContext::push).
  static SavedContext pushContex(const std::shared_ptr<GLContext>& context) {
    return GLContext::push(context);
  }
  // Makes current again what pushContex() found (GLContext::pop).
  static void popContext(const SavedContext& saved) { GLContext::pop(saved); }

  // True when both buffers exist with non-zero sizes: the step may render and send.
  bool buffersReady() const;

  // Wraps both buffers and converts BGRA into 2vuy (the session is made on first need and
  // again after a failed creation). After a conversion the first fboWidth x fboHeight x 2 bytes
  // of the 2vuy buffer hold the rows back to back, top row first: the layout the frame message
  // carries. When wrapping or conversion fails the buffer keeps the previous frame's pixels.
  void convertReadBack();

  // The 2vuy pixels to send with a frame of `size` (the frame image's texture size), or null
  // when trunc(width) x trunc(height) x 2 bytes would not lie inside the 2vuy buffer.
  const unsigned char* framePixels(FrameSize size) const;

  // The direct road: converts the CPU pixels of `image` (either row order) into the
  // 2vuy buffer, top row first, mirrored left to right when `mirror` is set, and packs its rows
  // as convertReadBack() does: the bytes the GL road gives for the same frame. False, touching
  // nothing, when the stage takes the GL road, when there is no image or it has no CPU pixels,
  // or when they do not match the buffers (fboWidth x fboHeight, a usable stride).
  bool convertFramePixels(const SyphonImage* image, bool mirror);

  // The output step for one received frame of `image` (null: none), after it has gone to the
  // preview: makes target and buffers match `context` and width x height; converts the image
  // straight from its CPU pixels (the direct road) or has the render object re-prepare and render
  // it into the target (that context current, the previous one restored after) and converts the
  // read-back (the GL road); then hands the 2vuy buffer to `send` with `textureSize` (the frame
  // image's size), the host clock and 30000/1000. Nothing is rendered or sent while the buffers
  // are not ready.
  void outputFrame(const std::shared_ptr<GLContext>& context, std::uint32_t width, std::uint32_t height,
                   const SyphonImage* image, bool mirror, FrameSize textureSize, const FrameSend& send);

  const std::shared_ptr<GLContext>& fboContext() const { return fboContext_; }
  GLuint fbo() const { return fbo_.get(); }
  GLuint fboTexture() const { return fboTexture_.get(); }
  std::uint32_t fboWidth() const { return fboWidth_; }
  std::uint32_t fboHeight() const { return fboHeight_; }
  std::uint8_t* fboRGBBuffer() const { return fboRGBBuffer_.get(); }
  std::uint32_t fboRGBBufferSize() const { return fboRGBBufferSize_; }
  std::uint32_t fboRGBBufferRowBytes() const { return fboRGBBufferRowBytes_; }
  std::uint8_t* fboYUVBuffer() const { return fboYUVBuffer_.get(); }
  std::uint32_t fboYUVBufferSize() const { return fboYUVBufferSize_; }
  std::uint32_t fboYUVBufferRowBytes() const { return fboYUVBufferRowBytes_; }
  PixelTransferSession* vtPixelTransferSessionRef() const { return vtPixelTransferSessionRef_.get(); }
  const Counters& counters() const { return counters_; }

 private:
  struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  using HeapBuffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;

  static HeapBuffer allocate(std::uint32_t size);
  void packRows();

  std::shared_ptr<GLContext> fboContext_;
  GLFramebuffer fbo_;
  GLTexture fboTexture_;
  std::uint32_t fboWidth_ = 0;
  std::uint32_t fboHeight_ = 0;
  HeapBuffer fboRGBBuffer_;
  std::uint32_t fboRGBBufferSize_ = 0;
  std::uint32_t fboRGBBufferRowBytes_ = 0;
  HeapBuffer fboYUVBuffer_;
  std::uint32_t fboYUVBufferSize_ = 0;
  std::uint32_t fboYUVBufferRowBytes_ = 0;
  OutputStageDependencies dependencies_;
  ConversionPool pool_;
  std::unique_ptr<PixelTransferSession> vtPixelTransferSessionRef_;
  Counters counters_;
};

}  // namespace fw
