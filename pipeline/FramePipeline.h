#pragma once

// The road of every frame: the subscription to the chosen source, the current frame, and the
// two consumers it feeds, in this order for each frame: the preview, then the camera road.
//
//   source (FrameSource) -> FramePipeline -> FramePreview (the view draws it)
//                                         -> CameraOutput (conversion, frame server, cameras)

#include "output/stage/CameraRoad.h"
#include "pipeline/FramePreview.h"
#include "pipeline/FrameSource.h"
#include "platform/foundation/Clock.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>

namespace fw {

// What the pipeline works with, given at construction; all must outlive it.
struct FramePipelineParts {
  FrameSourceFactory makeSource;
  FramePreview& preview;
  CameraOutput& camera;
  // Where frames of a source without a GL context get their textures (the view's context).
  std::shared_ptr<GLContext> context;
  // The frame rate is measured with it.
  ReferenceDateClock clock = timeIntervalSinceReferenceDate;
};

// The selection change replaces the source and the frame server; the new-frame handler moves
// each report onto the main thread; each report's unit of work measures the rate, tracks the
// size, gives the frame to the preview and, while a frame server exists, to the camera road.
//
// Everything but the new-frame handler runs on the main thread. The handler runs on a source's
// own thread and only queues one unit of work per report; units run in order, one per report,
// never coalesced, each with the source that reported. Units still queued when the pipeline is
// destroyed are dropped. Destruction drops the source without stopping it and calls neither
// consumer.
class FramePipeline : public QObject {
  Q_OBJECT
 public:
  explicit FramePipeline(FramePipelineParts parts, QObject* parent = nullptr);
  ~FramePipeline() override;

  const std::optional<ServerDescriptionList>& selectedServerDescriptions() const { return selection_; }
  // A selection equal element by element to the stored one changes nothing (a null one never
  // counts as equal). Otherwise it is stored; unless the last identifiers of the old and the new
  // selection are present and equal, the source and the frame server are replaced and the
  // frame-rate window restarts. When no source results, the preview is cleared and the size
  // becomes 0 x 0.
  void setSelectedServerDescriptions(std::optional<ServerDescriptionList> selection);

  std::uint64_t FPS() const { return fps_; }
  void setFPS(std::uint64_t fps);
  std::uint64_t frameWidth() const { return frameWidth_; }
  void setFrameWidth(std::uint64_t width);
  std::uint64_t frameHeight() const { return frameHeight_; }
  void setFrameHeight(std::uint64_t height);

  // Flips what the camera road gets left to right; the preview is never mirrored.
  bool mirror() const { return mirror_; }
  void setMirror(bool mirror) { mirror_ = mirror; }

  // Quitting: stops the source and drops it (the frame server is stopped first, by the owner).
  void stopSource();

 signals:
  void selectedServerDescriptionsChanged();
  void FPSChanged();
  void frameWidthChanged();
  void frameHeightChanged();
  // The frame size changed to `size` (the image's own, 0 x 0 for none), before the frame goes to
  // the preview: the window follows the video here.
  void frameSizeChanged(FrameSize size);

 private:
  // One unit of per-frame work for a report of `source`. A unit of a source that has been
  // replaced since, and has no image to give, changes nothing: the preview, the size and the rate
  // window stay until the new source's first frame.
  void processFrame(const std::shared_ptr<FrameSource>& source);
  FrameSource::NewFrameHandler newFrameHandler();
  void resetFrameRateWindow();
  void measureFrameRate();

  FramePipelineParts parts_;
  std::optional<ServerDescriptionList> selection_;
  std::shared_ptr<FrameSource> source_;
  // Whether a frame of the current source that cannot be shown has been named in the log.
  std::shared_ptr<bool> unusableFrameLogged_ = std::make_shared<bool>(false);
  bool mirror_ = false;
  double fpsStart_ = 0.0;
  std::uint64_t fpsCount_ = 0;
  std::uint64_t fps_ = 0;
  std::uint64_t frameWidth_ = 0;
  std::uint64_t frameHeight_ = 0;
  // Queued units check it on the main thread before touching the pipeline.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace fw
