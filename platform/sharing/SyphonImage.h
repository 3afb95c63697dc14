#pragma once

// One received frame as the application holds it.

#include "platform/gl/GLContext.h"
#include "platform/video/FrameSize.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace fw {

// A frame's pixels where they arrived: BGRA bytes (B, G, R, A in memory), rows `stride` bytes
// apart. Row 0 at `data` is the picture's bottom row, as in the frame-sharing layer's shared
// memory, unless `topRowFirst` says it is the top row (as decoders and screen captures give
// them). Valid while the image that gave it is held.
struct FramePixels {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool topRowFirst = false;
};

// One received frame. Its pixels and its GL_TEXTURE_RECTANGLE in the client's context stay valid
// and unchanged while any holder keeps it, also after later frames have arrived. Destroy on the
// main thread (an image let go elsewhere hands its GL objects to the main thread).
class SyphonImage {
 public:
  virtual ~SyphonImage();
  // The texture's GL name; 0 when it could not be made. Main thread, with no other requirement
  // on the current context.
  virtual GLuint textureName() const = 0;
  virtual FrameSize textureSize() const = 0;
  // The frame's pixels in CPU memory, or nothing when this image has none.
  virtual std::optional<FramePixels> cpuPixels() const;
};

}  // namespace fw
