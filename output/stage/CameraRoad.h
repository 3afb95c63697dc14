#pragma once

// The camera road: every frame the pipeline gives it goes through the output stage (the direct
// conversion, or the GL road's render object) to the frame server, which sends it to every
// registered camera client.

#include "output/stage/OutputStage.h"
#include "platform/sharing/Syphon.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace fw {

class VirtCamServer;

// What the frame pipeline asks of the camera side. Main thread only.
class CameraOutput {
 public:
  virtual ~CameraOutput() = default;

  // The frame server, which exists exactly while the pipeline has a source.
  virtual bool hasFrameServer() const = 0;
  virtual void startFrameServer() = 0;  // makes a new one and starts it
  virtual void stopFrameServer() = 0;   // stops and drops it

  // One received frame, after the preview has been given it; runs only while a frame server
  // exists. `context` is the GL context the frame's texture lives in; width x height the frame
  // size cut to 32 bits; `textureSize` the image's own size, sent with the frame.
  virtual void outputFrame(const std::shared_ptr<GLContext>& context, std::uint32_t width,
                           std::uint32_t height, const std::shared_ptr<SyphonImage>& image, bool mirror,
                           FrameSize textureSize) = 0;
};

// Owns the output stage (target, buffers, session and render object) for its whole life and
// the frame server while one exists.
class CameraRoad final : public CameraOutput {
 public:
  // `serverChanged` runs after every start and stop of a frame server (virtCamServer() tells
  // which); the one before is gone by then.
  explicit CameraRoad(OutputStageDependencies stage = {}, std::function<void()> serverChanged = {});
  // Disposes the target and buffers, stops and drops the frame server, then invalidates the
  // pixel-transfer session.
  ~CameraRoad() override;
  CameraRoad(const CameraRoad&) = delete;
  CameraRoad& operator=(const CameraRoad&) = delete;

  bool hasFrameServer() const override { return virtCamServer_ != nullptr; }
  void startFrameServer() override;
  void stopFrameServer() override;
  void outputFrame(const std::shared_ptr<GLContext>& context, std::uint32_t width, std::uint32_t height,
                   const std::shared_ptr<SyphonImage>& image, bool mirror, FrameSize textureSize) override;

  // The frame server, or null.
  VirtCamServer* virtCamServer() const { return virtCamServer_.get(); }

 private:
  std::unique_ptr<OutputStage> stage_;
  std::unique_ptr<VirtCamServer> virtCamServer_;
  std::function<void()> serverChanged_;
};

}  // namespace fw
