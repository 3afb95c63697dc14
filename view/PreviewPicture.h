#pragma once

// The frame as the preview shows it: scaled on the CPU, from the memory it arrived in, to the size
// it takes in the view, and uploaded into a texture of that size. A 1920x1080 frame in a 640x360
// view so costs the preview a ninth of a full upload, and the frame's own texture is not made for
// it. The scaling can be done ahead, on a worker thread of the preview's own, as soon as a frame
// arrives, so that the display pass on the main thread only uploads the small picture.

#include "platform/gl/GLObjects.h"
#include "platform/sharing/Syphon.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace fw {

// The size in whole pixels that the preview gives a `frame` in a `drawable` (both in pixels): what
// the preview quad covers there, at most the frame's own size (the CPU never scales up; GL does).
// Empty when the preview would not show the frame.
FrameSize previewPictureSize(FrameSize frame, FrameSize drawable);
// Whether that picture covers the preview quad one texel per pixel (false when GL scales it up).
bool previewPictureFillsQuad(FrameSize frame, FrameSize drawable);

// Where that picture's top left pixel is in the drawable, counted from its top left corner, when
// the preview quad covers whole pixels there and nothing else: the pixels GL draws the picture
// on, one texel each. None when an edge of the quad runs through pixel centres (an odd number of
// pixels of black beside it): GL then shows the texel on one side or the other of each pixel as
// its interpolation rounds.
struct PicturePlace {
  int x = 0, y = 0;
};
std::optional<PicturePlace> previewPicturePlace(FrameSize frame, FrameSize drawable);

// Main thread; GL calls need `context` current.
class PreviewPicture {
 public:
  explicit PreviewPicture(std::shared_ptr<GLContext> context);
  // Waits for a scaling in progress on the worker.
  ~PreviewPicture();
  PreviewPicture(const PreviewPicture&) = delete;
  PreviewPicture& operator=(const PreviewPicture&) = delete;

  struct Texture {
    GLuint name = 0;  // a GL_TEXTURE_RECTANGLE, texel row 0 the picture's bottom row; 0: none
    FrameSize size;   // in texels
  };

  // Has the worker scale `image` for `drawable`, starting no earlier than `notBefore`, for a
  // display pass about then. Newest wins: a request that has not started yet is dropped for this
  // one. Does nothing for an image without usable CPU pixels. The image is held until the worker
  // is done with its pixels, and is never released on the worker.
  void prepare(const std::shared_ptr<SyphonImage>& image, FrameSize drawable,
               std::chrono::steady_clock::time_point notBefore);

  struct Picture {
    const std::uint8_t* pixels = nullptr;  // B, G, R, A; row 0 the picture's bottom row; null: none
    FrameSize size;                        // in pixels; rows are size.width * 4 bytes apart
  };

  // `image` scaled to previewPictureSize(its size, drawable), in memory and nowhere else: from
  // the picture prepare() had scaled (waiting for it while the worker is on it), else scaled
  // here, unless the last one given out is that already. None when the image has no CPU pixels
  // of its size, or when nothing would show. Valid until the next call of this or textureFor().
  Picture pictureFor(const std::shared_ptr<SyphonImage>& image, FrameSize drawable);

  // A texture showing `image` at previewPictureSize(its size, drawable), uploaded unless it shows
  // that image at that size already: from the picture prepare() had scaled (waiting for it while
  // the worker is on it), else scaled here. None when the image has no CPU pixels of its size, or
  // when nothing would show: the preview then draws the image's own texture. Sampled nearest when
  // each texel covers one pixel, linear when GL scales it up. Leaves the unpack state as it found
  // it and no rectangle texture bound.
  Texture textureFor(const std::shared_ptr<SyphonImage>& image, FrameSize drawable);

  // Whether the worker has finished the picture of `image` for `drawable` asked for last.
  bool scaledAheadFor(const std::shared_ptr<SyphonImage>& image, FrameSize drawable) const;

  // Pictures uploaded so far, and how many of them the worker had scaled.
  std::uint64_t uploads() const { return uploads_; }
  std::uint64_t scaledAhead() const { return scaledAhead_; }

 private:
  class Scaler;
  struct Request {
    std::shared_ptr<SyphonImage> image;  // held while the worker may read its pixels
    FrameSize size;
    std::uint64_t id = 0;
  };
  void pruneRequests();

  std::shared_ptr<GLContext> context_;
  GLTexture texture_;
  FrameSize textureSize_;  // of texture_'s image
  bool textureNearest_ = false;
  std::weak_ptr<SyphonImage> shown_;  // the image texture_ holds, at textureSize_
  std::vector<std::uint8_t> pixels_;
  std::weak_ptr<SyphonImage> pictured_;  // the image pixels_ holds, at picturedSize_
  FrameSize picturedSize_;
  std::vector<Request> requests_;  // given to the worker, newest last
  std::uint64_t nextRequest_ = 1;
  std::uint64_t uploads_ = 0;
  std::uint64_t scaledAhead_ = 0;
  std::unique_ptr<Scaler> scaler_;
};

}  // namespace fw
