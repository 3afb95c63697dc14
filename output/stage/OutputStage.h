#pragma once

// The output stage: the per-frame output step that hands each frame to the frame server as 2vuy,
// with the output target and buffers (OutputTarget), the pixel-transfer session between them and
// the GL road's render object. A frame goes one of two roads, with the same bytes, timestamp,
// rate and size (docs/output.md): the direct road converts the frame's pixels straight from the
// memory they arrived in; the GL road renders the frame into the target, reads it back and
// converts the read-back.

#include "output/stage/OutputRender.h"
#include "output/stage/OutputTarget.h"
#include "platform/foundation/Clock.h"
#include "platform/gl/GLContext.h"
#include "platform/sharing/Syphon.h"
#include "platform/video/ConversionPool.h"
#include "platform/video/PixelBuffer.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace fw {

// The rate announced with every frame: 30000/1000.
inline constexpr std::uint32_t kOutputFpsNumerator = 30000;
inline constexpr std::uint32_t kOutputFpsDenominator = 1000;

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
  // Hears of every target, buffer and session made and every conversion done; may stay empty.
  OutputResourceMade made{};
};

// Hands one 2vuy frame on: `frame` holds trunc(width) x trunc(height) x 2 bytes, rows back to
// back, valid during the call (the frame server's sendFrameWithSize).
using FrameSend = std::function<void(const unsigned char* frame, FrameSize size, std::uint64_t timestamp,
                                     std::uint32_t fpsNumerator, std::uint32_t fpsDenominator)>;

// Owned by the camera road; main thread only. Holds the target and buffers for one context and
// size at a time, and the session for its whole life: every frame of one size and context makes
// nothing.
class OutputStage {
 public:
  explicit OutputStage(OutputStageDependencies dependencies = {});
  // Disposes the target and buffers, then invalidates and drops the session. The target's
  // context must still be usable (its owner outlives this stage, or holds it through us).
  ~OutputStage();
  OutputStage(const OutputStage&) = delete;
  OutputStage& operator=(const OutputStage&) = delete;

  // The output step for one received frame of `image` (null: none), after it has gone to the
  // preview: makes target and buffers match `context` and width x height; converts the image
  // straight from its CPU pixels (the direct road) or has the render object re-prepare and render
  // it into the target (that context current, the previous one restored after) and converts the
  // read-back (the GL road); then hands the 2vuy buffer to `send` with `textureSize` (the frame
  // image's size), the host clock and 30000/1000. Nothing is rendered or sent while the buffers
  // are not ready. When a conversion fails the buffer keeps the previous frame's pixels, which
  // are sent again with this frame's time; before the first conversion they are black.
  void outputFrame(const std::shared_ptr<GLContext>& context, std::uint32_t width, std::uint32_t height,
                   const SyphonImage* image, bool mirror, FrameSize textureSize, const FrameSend& send);

  // Deletes the target and frees the buffers (OutputTarget::DisposeFBO); the session stays.
  void DisposeFBO() { target_.DisposeFBO(); }

  // Keeps the pixels handed to `send` last alive and unchanged for as long as it is held: a
  // later frame is written elsewhere meanwhile (OutputTarget::framePixelsKeeper()). Null before
  // the buffers exist.
  std::shared_ptr<const void> framePixelsKeeper() const { return target_.framePixelsKeeper(); }

 private:
  // The GL road's conversion: wraps both buffers and converts the BGRA read-back into 2vuy (the
  // session is made on first need and again after a failed creation).
  bool convertReadBack();
  // The direct road: converts the CPU pixels of `image` (either row order) into the 2vuy buffer,
  // top row first, mirrored left to right when `mirror` is set: the bytes the GL road gives for
  // the same frame. False, touching nothing, when the stage takes the GL road, when there is no
  // image or it has no CPU pixels, or when they do not match the buffers (fboWidth x fboHeight,
  // a usable stride).
  bool convertFramePixels(const SyphonImage* image, bool mirror);
  void converted();

  OutputStageDependencies dependencies_;
  OutputTarget target_;
  ConversionPool pool_;
  std::unique_ptr<PixelTransferSession> vtPixelTransferSessionRef_;
};

}  // namespace fw
