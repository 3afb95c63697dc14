#include "source/SourceIntake.h"

#include "platform/video/FrameSize.h"
#include "source/FrameRate.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace fw {

std::optional<QString> serverIdentifier(const ServerDescription& description) {
  const auto it = description.constFind(SyphonServerDescriptionUUIDKey);
  if (it == description.constEnd() || it->typeId() != QMetaType::QString) return std::nullopt;
  return it->toString();
}

std::optional<QString> lastServerIdentifier(const std::optional<ServerDescriptionList>& selection) {
  if (!selection || selection->isEmpty()) return std::nullopt;
  return serverIdentifier(selection->constLast());
}

SourceIntake::SourceIntake(SourceOwner& owner, ReferenceDateClock clock, QObject* parent)
    : QObject(parent), owner_(owner), clock_(std::move(clock)) {}

SourceIntake::~SourceIntake() = default;

void SourceIntake::setFPS(std::uint64_t fps) {
  if (fps_ == fps) return;
  fps_ = fps;
  emit FPSChanged();
}

void SourceIntake::setFrameWidth(std::uint64_t width) {
  if (frameWidth_ == width) return;
  frameWidth_ = width;
  emit frameWidthChanged();
}

void SourceIntake::setFrameHeight(std::uint64_t height) {
  if (frameHeight_ == height) return;
  frameHeight_ = height;
  emit frameHeightChanged();
}

void SourceIntake::resetFrameRateWindow() {
  fpsStart_ = clock_();
  fpsCount_ = 0;
  setFPS(0);
}

void SourceIntake::setSelectedServerDescriptions(std::optional<ServerDescriptionList> selection) {
  if (selection && selection_ && *selection == *selection_) return;
  const std::optional<QString> oldIdentifier = lastServerIdentifier(selection_);
  const std::optional<QString> newIdentifier = lastServerIdentifier(selection);
  selection_ = std::move(selection);
  emit selectedServerDescriptionsChanged();
  if (oldIdentifier && newIdentifier && *oldIdentifier == *newIdentifier) return;

  if (client_) client_->stop();
  if (owner_.hasFrameServer()) owner_.stopFrameServer();
  resetFrameRateWindow();
  std::optional<ServerDescription> description;
  if (selection_ && !selection_->isEmpty()) description = selection_->constLast();
  client_ = owner_.makeFrameClient(description, newFrameHandler());
  if (client_) {
    owner_.startFrameServer();
  } else {
    owner_.setViewImage(nullptr);
    setFrameWidth(0);
    setFrameHeight(0);
    owner_.setViewNeedsDisplay();
  }
}

void SourceIntake::stopClient() {
  if (!client_) return;
  client_->stop();
  client_.reset();
}

SyphonClient::NewFrameHandler SourceIntake::newFrameHandler() {
  std::weak_ptr<int> alive = alive_;
  SourceIntake* intake = this;
  return [alive, intake](const std::shared_ptr<SyphonClient>& client) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    // One queued unit per report; the application object outlives the intake, and the unit
    // checks on the main thread that the intake is still there.
    QMetaObject::invokeMethod(
        app,
        [alive, intake, client] {
          if (alive.lock()) intake->processFrame(client);
        },
        Qt::QueuedConnection);
  };
}

void SourceIntake::processFrame(const std::shared_ptr<SyphonClient>& client) {
  std::shared_ptr<SyphonImage> image = client ? client->newFrameImage() : nullptr;
  // A unit queued by a client that has since been replaced finds it stopped, without an image.
  // Its frame belongs to a source no longer shown: taken for "no image" it would clear the
  // preview, set the size to 0 x 0 (the status shows "--", the window shrinks to the fallback
  // size) until the new source's first frame, and count into the new source's rate.
  if (!image && client != client_) return;

  ++fpsCount_;
  const float elapsed = frameRateElapsed(clock_(), fpsStart_);
  if (const std::optional<std::uint64_t> rate = frameRateMeasurement(fpsCount_, elapsed)) {
    setFPS(*rate);
    fpsStart_ = clock_();
    fpsCount_ = 0;
  } else if (elapsed < 0.0f) {
    // The wall clock was set back: start the window again rather than wait for it to catch up.
    fpsStart_ = clock_();
    fpsCount_ = 0;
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
  if (sizeChanged) {
    owner_.setContentAspectRatio(size);
    owner_.resizeWindowForCurrentVideo();
  }
  owner_.setViewImage(std::move(image));
  owner_.setViewNeedsDisplay();

  if (owner_.hasFrameServer()) {
    owner_.outputFrame(client, static_cast<std::uint32_t>(frameWidth_),
                       static_cast<std::uint32_t>(frameHeight_), size);
  }
}

}  // namespace fw
