#pragma once

// A source of CPU frames (sources/VideoSource.h) as a source of the frame pipeline.

#include "pipeline/FrameSource.h"
#include "sources/VideoSource.h"

#include <functional>
#include <memory>
#include <string>

namespace fw {

// The frame of a source of CPU frames as a frame image: its BGRA pixels, top row first, and no
// texture of its own (the pipeline gives it one).
class CpuFrameImage final : public SyphonImage {
 public:
  explicit CpuFrameImage(std::shared_ptr<const VideoFrame> frame) : frame_(std::move(frame)) {}
  GLuint textureName() const override { return 0; }
  FrameSize textureSize() const override {
    return {static_cast<double>(frame_->width), static_cast<double>(frame_->height)};
  }
  std::optional<FramePixels> cpuPixels() const override;
  const VideoFrame& frame() const { return *frame_; }

 private:
  std::shared_ptr<const VideoFrame> frame_;
};

// Makes the source with the handlers it is given.
using VideoSourceMaker = std::function<std::unique_ptr<VideoSource>(SourceHandlers)>;

// Starts the source `make` makes, reporting its frames through `handler` (on the source's
// thread) and its problems through `problem` (on the main thread, once per source, never after
// stop()). Null, after `problem` has been told why, when the source cannot start. Main thread.
std::shared_ptr<FrameSource> startCpuFrameSource(const VideoSourceMaker& make,
                                                 const FrameSource::NewFrameHandler& handler,
                                                 const std::function<void(const QString&)>& problem);

}  // namespace fw
