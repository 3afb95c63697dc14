#include "output/stage/CameraRoad.h"

#include "output/server/VirtCamServer.h"

namespace fw {

CameraRoad::CameraRoad(OutputStageDependencies stage, std::function<void()> serverChanged)
    : stage_(std::make_unique<OutputStage>(std::move(stage))), serverChanged_(std::move(serverChanged)) {}

CameraRoad::~CameraRoad() {
  stage_->DisposeFBO();
  if (virtCamServer_) {
    virtCamServer_->stopVirtCamServer();
    virtCamServer_.reset();
  }
  // Invalidates the pixel-transfer session.
  stage_.reset();
}

void CameraRoad::startFrameServer() {
  virtCamServer_ = std::make_unique<VirtCamServer>();
  virtCamServer_->startVirtCamServer();
  if (serverChanged_) serverChanged_();
}

void CameraRoad::stopFrameServer() {
  if (!virtCamServer_) return;
  virtCamServer_->stopVirtCamServer();
  virtCamServer_.reset();
  if (serverChanged_) serverChanged_();
}

void CameraRoad::outputFrame(const std::shared_ptr<GLContext>& context, std::uint32_t width,
                             std::uint32_t height, const std::shared_ptr<SyphonImage>& image, bool mirror,
                             FrameSize textureSize) {
  if (!virtCamServer_) return;
  VirtCamServer& server = *virtCamServer_;
  const OutputStage& stage = *stage_;
  // The clients that do not take the whole frame at once get the rest from the stage's buffer,
  // which the stage leaves alone while they hold it, rather than from a copy.
  stage_->outputFrame(context, width, height, image.get(), mirror, textureSize,
                      [&server, &stage](const unsigned char* frame, FrameSize size, std::uint64_t timestamp,
                                        std::uint32_t numerator, std::uint32_t denominator) {
                        server.sendFrameWithSize(frame, size, timestamp, numerator, denominator,
                                                 stage.framePixelsKeeper());
                      });
}

}  // namespace fw
