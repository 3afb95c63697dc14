#pragma once

// The source side of the frame pipeline: one kind of source per implementation (the
// frame-sharing client today; PipeWire streams, the screen, a video file tomorrow), each handing
// out frame images.
//
// What a source hands out. A frame image (SyphonImage) stays unchanged while held. It has one or
// both of:
// - a GL_TEXTURE_RECTANGLE of textureSize() texels in the source's context(), texel row 0 the
//   picture's bottom row (the frame-sharing client's images);
// - CPU pixels (cpuPixels()): BGRA bytes, B, G, R, A in memory, width x height pixels with
//   width and height equal to the whole-number textureSize(), rows `stride` (>= width x 4) bytes
//   apart, the first row in memory the picture's bottom row or, with `topRowFirst`, its top row.
// A source whose frames have no texture (CPU frames: decoders, PipeWire buffers, screen captures)
// returns a null context(); its images answer textureName() with 0 and must have CPU pixels. The
// pipeline then gives each such frame a texture of its own, uploaded on the first draw, in the
// pipeline's GL context, so the preview and the GL road see it like any other; the direct road
// converts the CPU pixels in either row order.

#include "platform/gl/GLContext.h"
#include "platform/sharing/Syphon.h"

#include <functional>
#include <memory>
#include <optional>

namespace fw {

class FrameSource {
 public:
  // Called once per new frame on any thread (the source's own), possibly while the main thread
  // runs; receives the reporting source. Each call is expected to lead to one newFrameImage()
  // call; a source should not run more than a few calls ahead of them. It must not be called
  // once stop() has returned.
  using NewFrameHandler = std::function<void(const std::shared_ptr<FrameSource>&)>;

  virtual ~FrameSource() = default;

  // The newest frame, or null when none has arrived or the source has stopped; the same image
  // again when no newer frame has come. Main thread.
  virtual std::shared_ptr<SyphonImage> newFrameImage() = 0;
  // Ends the source: no handler call starts after it returns. Main thread.
  virtual void stop() = 0;
  // The GL context the frames' textures live in; null for a source of CPU frames.
  virtual std::shared_ptr<GLContext> context() const = 0;
};

// Makes the source for a selected description (nothing selected when empty) that reports
// through `handler`, or null when none can be made.
using FrameSourceFactory = std::function<std::shared_ptr<FrameSource>(const std::optional<ServerDescription>&,
                                                                      FrameSource::NewFrameHandler handler)>;

}  // namespace fw
