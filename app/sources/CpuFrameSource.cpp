#include "app/sources/CpuFrameSource.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <mutex>

namespace fw {

std::optional<FramePixels> CpuFrameImage::cpuPixels() const {
  return FramePixels{frame_->pixels, frame_->stride, static_cast<std::uint32_t>(frame_->width),
                     static_cast<std::uint32_t>(frame_->height), true};
}

namespace {

// What the source's threads and the main thread share; outlives the source while reports are
// queued.
struct Shared {
  std::mutex mutex;
  std::shared_ptr<const VideoFrame> newest;  // guarded
  bool stopped = false;                      // guarded
  bool problemTold = false;                  // main thread
};

class CpuFrameSource final : public FrameSource {
 public:
  // A source's own thread may hold the last reference for a moment (reporting a frame); the
  // source it started cannot be stopped from there (a PipeWire loop cannot stop itself), so it
  // goes on the main thread then.
  ~CpuFrameSource() override {
    QCoreApplication* app = QCoreApplication::instance();
    if (videoSource && app != nullptr && QThread::currentThread() != app->thread()) {
      std::shared_ptr<VideoSource> last(std::move(videoSource));
      QMetaObject::invokeMethod(
          app, [last] { last->stop(); }, Qt::QueuedConnection);
    }
  }

  std::shared_ptr<SyphonImage> newFrameImage() override {
    std::shared_ptr<const VideoFrame> newest;
    {
      std::lock_guard lock(sharedState->mutex);
      if (sharedState->stopped) return nullptr;
      newest = sharedState->newest;
    }
    if (!newest) return nullptr;
    // The same image again while no newer frame has come.
    if (!currentImage || &currentImage->frame() != newest.get())
      currentImage = std::make_shared<CpuFrameImage>(std::move(newest));
    return currentImage;
  }

  void stop() override {
    if (videoSource) videoSource->stop();
    std::lock_guard lock(sharedState->mutex);
    sharedState->stopped = true;
    sharedState->newest.reset();
  }

  std::shared_ptr<GLContext> context() const override { return nullptr; }

  std::shared_ptr<Shared> sharedState = std::make_shared<Shared>();
  std::unique_ptr<VideoSource> videoSource;
  std::shared_ptr<CpuFrameImage> currentImage;
};

}  // namespace

std::shared_ptr<FrameSource> startCpuFrameSource(const VideoSourceMaker& make,
                                                 const FrameSource::NewFrameHandler& handler,
                                                 const std::function<void(const QString&)>& problem) {
  auto source = std::make_shared<CpuFrameSource>();
  std::shared_ptr<Shared> shared = source->sharedState;
  // Weak: the source holds the handlers.
  std::weak_ptr<CpuFrameSource> weak = source;
  // Problems come on whichever thread the source has; they are told on the main thread, once.
  auto tell = [shared, weak, problem](const std::string& sentence) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [shared, weak, problem, text = QString::fromStdString(sentence)] {
          if (shared->problemTold || !weak.lock()) return;
          {
            std::lock_guard lock(shared->mutex);
            if (shared->stopped) return;
          }
          shared->problemTold = true;
          problem(text);
        },
        Qt::QueuedConnection);
  };
  SourceHandlers handlers;
  handlers.frame = [shared, weak, handler](std::shared_ptr<const VideoFrame> frame) {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->stopped) return;
      shared->newest = std::move(frame);
    }
    if (std::shared_ptr<CpuFrameSource> reporting = weak.lock()) handler(reporting);
  };
  handlers.problem = tell;
  source->videoSource = make(std::move(handlers));
  if (!source->videoSource) return nullptr;
  if (Status started = source->videoSource->start(); !started) {
    problem(QString::fromStdString(started.error().message));
    return nullptr;
  }
  return source;
}

}  // namespace fw
