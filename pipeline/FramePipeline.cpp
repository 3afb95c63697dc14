#include "pipeline/FramePipeline.h"

#include "pipeline/CpuFrameTexture.h"
#include "pipeline/FrameRate.h"
#include "platform/video/FrameSize.h"
#include "source/ServerIdentifier.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace fw {

FramePipeline::FramePipeline(FramePipelineParts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)) {}

FramePipeline::~FramePipeline() = default;

void FramePipeline::setFPS(std::uint64_t fps) {
  if (fps_ == fps) return;
  fps_ = fps;
  emit FPSChanged();
}

void FramePipeline::setFrameWidth(std::uint64_t width) {
  if (frameWidth_ == width) return;
  frameWidth_ = width;
  emit frameWidthChanged();
}

void FramePipeline::setFrameHeight(std::uint64_t height) {
  if (frameHeight_ == height) return;
  frameHeight_ = height;
  emit frameHeightChanged();
}

void FramePipeline::resetFrameRateWindow() {
  fpsStart_ = parts_.clock();
  fpsCount_ = 0;
  setFPS(0);
}

void FramePipeline::setSelectedServerDescriptions(std::optional<ServerDescriptionList> selection) {
  if (selection && selection_ && *selection == *selection_) return;
  const std::optional<QString> oldIdentifier = lastServerIdentifier(selection_);
  const std::optional<QString> newIdentifier = lastServerIdentifier(selection);
  selection_ = std::move(selection);
  emit selectedServerDescriptionsChanged();
  if (oldIdentifier && newIdentifier && *oldIdentifier == *newIdentifier) return;

  if (source_) source_->stop();
  if (parts_.camera.hasFrameServer()) parts_.camera.stopFrameServer();
  resetFrameRateWindow();
  std::optional<ServerDescription> description;
  if (selection_ && !selection_->isEmpty()) description = selection_->constLast();
  source_ = parts_.makeSource ? parts_.makeSource(description, newFrameHandler()) : nullptr;
  unusableFrameLogged_ = std::make_shared<bool>(false);
  if (source_) {
    parts_.camera.startFrameServer();
  } else {
    parts_.preview.setImage(nullptr);
    setFrameWidth(0);
    setFrameHeight(0);
    parts_.preview.setNeedsDisplay(true);
  }
}

void FramePipeline::stopSource() {
  if (!source_) return;
  source_->stop();
  source_.reset();
}

FrameSource::NewFrameHandler FramePipeline::newFrameHandler() {
  std::weak_ptr<int> alive = alive_;
  FramePipeline* pipeline = this;
  return [alive, pipeline](const std::shared_ptr<FrameSource>& source) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    // One queued unit per report; the application object outlives the pipeline, and the unit
    // checks on the main thread that the pipeline is still there.
    QMetaObject::invokeMethod(
        app,
        [alive, pipeline, source] {
          if (alive.lock()) pipeline->processFrame(source);
        },
        Qt::QueuedConnection);
  };
}

void FramePipeline::measureFrameRate() {
  ++fpsCount_;
  const float elapsed = frameRateElapsed(parts_.clock(), fpsStart_);
  if (const std::optional<std::uint64_t> rate = frameRateMeasurement(fpsCount_, elapsed)) {
    setFPS(*rate);
    fpsStart_ = parts_.clock();
    fpsCount_ = 0;
  } else if (elapsed < 0.0f) {
    // The wall clock was set back: start the window again rather than wait for it to catch up.
    fpsStart_ = parts_.clock();
    fpsCount_ = 0;
  }
}

void FramePipeline::processFrame(const std::shared_ptr<FrameSource>& source) {
  std::shared_ptr<SyphonImage> image = source ? source->newFrameImage() : nullptr;
  // A unit queued by a source that has since been replaced finds it stopped, without an image.
  // Its frame belongs to a source no longer shown: taken for "no image" it would clear the
  // preview, set the size to 0 x 0 (the status shows "--", the window shrinks to the fallback
  // size) until the new source's first frame, and count into the new source's rate.
  if (!image && source != source_) return;

  measureFrameRate();

  // Frames without a texture get one in the pipeline's context, made on their first draw.
  std::shared_ptr<GLContext> context = source ? source->context() : nullptr;
  if (!context) {
    context = parts_.context;
    if (image) image = std::make_shared<CpuFrameTexture>(std::move(image), context, unusableFrameLogged_);
  }

  const FrameSize size = image ? image->textureSize() : FrameSize{};
  bool sizeChanged = false;
  if (size.width != static_cast<double>(frameWidth_)) {
    setFrameWidth(truncateToUInt64(size.width));
    sizeChanged = true;
  }
  if (size.height != static_cast<double>(frameHeight_)) {
    setFrameHeight(truncateToUInt64(size.height));
    sizeChanged = true;
  }
  if (sizeChanged) emit frameSizeChanged(size);

  parts_.preview.setImage(image);
  parts_.preview.setNeedsDisplay(true);

  if (parts_.camera.hasFrameServer()) {
    parts_.camera.outputFrame(context, static_cast<std::uint32_t>(frameWidth_),
                              static_cast<std::uint32_t>(frameHeight_), image, mirror_, size);
  }
}

}  // namespace fw
