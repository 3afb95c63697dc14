#pragma once

#include "platform/foundation/Clock.h"
#include "platform/sharing/Syphon.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace fw {

// The identifier of a description: the text under SyphonServerDescriptionUUIDKey, or nothing
// when that entry is missing or not text.
std::optional<QString> serverIdentifier(const ServerDescription& description);
// The identifier of the last description of a selection; nothing for a null or empty one.
std::optional<QString> lastServerIdentifier(const std::optional<ServerDescriptionList>& selection);

// What the source intake asks of the application delegate that owns it. Main thread only.
class SourceOwner {
 public:
  virtual ~SourceOwner() = default;

  // A frame client for `description` (nothing selected when empty) in the shared GL context,
  // or null when none can be made.
  virtual std::shared_ptr<SyphonClient> makeFrameClient(const std::optional<ServerDescription>& description,
                                                        SyphonClient::NewFrameHandler handler) = 0;

  // The frame server, which exists exactly while a frame client exists.
  virtual bool hasFrameServer() const = 0;
  virtual void startFrameServer() = 0;  // makes a new one and starts it
  virtual void stopFrameServer() = 0;   // stops and drops it

  virtual void setViewImage(std::shared_ptr<SyphonImage> image) = 0;
  virtual void setViewNeedsDisplay() = 0;
  // 0 x 0 lifts the constraint.
  virtual void setContentAspectRatio(FrameSize ratio) = 0;
  virtual void resizeWindowForCurrentVideo() = 0;

  // The output trigger, run only while a frame server exists: make the output target match
  // width x height in the client's context and, when the output buffers are ready, render,
  // convert and send the frame of size `frameSize`.
  virtual void outputFrame(const std::shared_ptr<SyphonClient>& client, std::uint32_t width,
                           std::uint32_t height, FrameSize frameSize) = 0;
};

// The selected source and its frames: the selection change that replaces the frame client and
// the frame server, the new-frame handler that moves each report onto the main thread, and the
// per-frame work (frame rate, frame size, preview update, output trigger).
//
// Everything but the new-frame handler runs on the main thread. The handler runs on a client's
// reader thread and only queues one unit of work per report; units run in order, one per
// report, never coalesced, each with the client that reported. Units still queued when the
// intake is destroyed are dropped.
class SourceIntake : public QObject {
  Q_OBJECT
 public:
  // `owner` must outlive the intake. The frame rate is measured with `clock`.
  explicit SourceIntake(SourceOwner& owner, ReferenceDateClock clock = timeIntervalSinceReferenceDate,
                        QObject* parent = nullptr);
  ~SourceIntake() override;

  const std::optional<ServerDescriptionList>& selectedServerDescriptions() const { return selection_; }
  // A selection equal element by element to the stored one changes nothing (a null one never
  // counts as equal). Otherwise it is stored; unless the last identifiers of the old and the new
  // selection are present and equal, the client and the frame server are replaced and the
  // frame-rate window restarts.
  void setSelectedServerDescriptions(std::optional<ServerDescriptionList> selection);

  std::uint64_t FPS() const { return fps_; }
  void setFPS(std::uint64_t fps);
  std::uint64_t frameWidth() const { return frameWidth_; }
  void setFrameWidth(std::uint64_t width);
  std::uint64_t frameHeight() const { return frameHeight_; }
  void setFrameHeight(std::uint64_t height);

  double fpsStart() const { return fpsStart_; }
  std::uint64_t fpsCount() const { return fpsCount_; }

  // The current frame client, or null.
  const std::shared_ptr<SyphonClient>& client() const { return client_; }
  // Quitting: stops the client and drops it (the owner stops the frame server first).
  void stopClient();

  // The handler given to every client made here; callable from any thread.
  SyphonClient::NewFrameHandler newFrameHandler();

  // One unit of per-frame work for a report of `client`. Main thread. A unit of a client that
  // has been replaced since, and has no image to give, changes nothing: the preview, the size and
  // the rate window stay until the new source's first frame.
  void processFrame(const std::shared_ptr<SyphonClient>& client);

 signals:
  void selectedServerDescriptionsChanged();
  void FPSChanged();
  void frameWidthChanged();
  void frameHeightChanged();

 private:
  void resetFrameRateWindow();

  SourceOwner& owner_;
  ReferenceDateClock clock_;
  std::optional<ServerDescriptionList> selection_;
  std::shared_ptr<SyphonClient> client_;
  double fpsStart_ = 0.0;
  std::uint64_t fpsCount_ = 0;
  std::uint64_t fps_ = 0;
  std::uint64_t frameWidth_ = 0;
  std::uint64_t frameHeight_ = 0;
  // Queued units check it on the main thread before touching the intake.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace fw
