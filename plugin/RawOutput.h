#pragma once

#include "plugin/CameraOutput.h"
#include "platform/foundation/UniqueFd.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace fw {

// Writes bare pictures, rows back to back, to a pipe or file (standard output), for ffmpeg
// and GStreamer. A writer thread of its own does the writing, so a slow reader loses pictures
// (the newest waiting one wins) instead of stalling the camera. A pipe is widened to hold a
// whole picture where the system allows, so that a picture goes across in one write. When the
// reader closes the pipe the output is finished. It cannot tell how many programs read it.
class RawOutput final : public CameraOutput {
 public:
  // Takes ownership of `fd`.
  RawOutput(UniqueFd fd, int width, int height, PixelFormat pixels, LogFunction log);
  ~RawOutput() override;

  Status open() override;
  OutputFormat format() const override { return format_; }
  void writeFrame(const std::uint8_t* picture) override;
  bool finished() const override { return finished_.load(); }
  OutputState state() const override;

  // Blocks until every picture handed over so far is written or dropped; for orderly exits.
  void flush();

 private:
  void writerLoop();

  UniqueFd fd_;
  OutputFormat format_;
  LogFunction log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::uint8_t> pending_;
  std::vector<std::uint8_t> writing_;
  bool hasPending_ = false;
  bool busy_ = false;
  bool stopping_ = false;
  std::atomic<bool> finished_{false};
  std::thread writer_;
};

}  // namespace fw
