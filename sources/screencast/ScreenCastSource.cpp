/*
 * Turns a portal session into a video source. start() asks the portal, whose callback passes the
 * node and the PipeWire connection to a PipeWire stream source working with the same handlers.
 * Failures, and a later end by the desktop, go to the problem handler; stop() and the destructor
 * end both stream and session.
 */
#include "sources/screencast/ScreenCastSource.h"

#include "sources/SourceSentences.h"
#include "sources/pipewire/PipeWireStreamSource.h"

namespace fw {

namespace {

class ScreenCastSource final : public VideoSource {
 public:
  ScreenCastSource(ScreenCastSettings settings, SourceHandlers handlers)
      : settings_(std::move(settings)), handlers_(std::move(handlers)) {
    portal_.setClosedHandler([this] {
      stream_.reset();
      if (handlers_.problem) handlers_.problem(fillSentence(kScreenCastStopped));
    });
  }
  ~ScreenCastSource() override { stop(); }

  Status start() override {
    if (started_) return {};
    started_ = true;
    // Capturing this is sound because the destructor's stop() closes the portal, which drops a
    // pending callback.
    portal_.start(settings_.request, [this](Expected<ScreenCastStream> result) {
      if (!result) {
        if (handlers_.problem) handlers_.problem(result.error().message);
        return;
      }
      // Called before the stream starts, so the caller has the restore token even if reading then
      // fails.
      if (settings_.shared) settings_.shared(result->name, result->restoreToken);
      PipeWireStreamSettings stream;
      stream.targetNodeId = result->nodeId;
      stream.remote = std::move(result->remote);
      stream.streamName = "framewell-screen";
      stream_ = makePipeWireStreamSource(std::move(stream), handlers_);
      if (Status started = stream_->start(); !started) {
        // Same order as stop(); closing the portal also ends the desktop's sharing.
        stream_.reset();
        portal_.close();
        if (handlers_.problem)
          handlers_.problem(fillSentence(kScreenCastCannotRead, {started.error().message}));
      }
    });
    return {};
  }

  void stop() override {
    // The stream first: no frame arrives once the session is gone.
    stream_.reset();
    portal_.close();
    started_ = false;
  }

 private:
  ScreenCastSettings settings_;
  SourceHandlers handlers_;
  ScreenCastPortal portal_;
  std::unique_ptr<VideoSource> stream_;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<VideoSource> makeScreenCastSource(ScreenCastSettings settings, SourceHandlers handlers) {
  return std::make_unique<ScreenCastSource>(std::move(settings), std::move(handlers));
}

}  // namespace fw
