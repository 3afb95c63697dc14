#include "plugin/RawOutput.h"

#include "platform/foundation/Posix.h"

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace fw {

RawOutput::RawOutput(UniqueFd fd, int width, int height, PixelFormat pixels, LogFunction log)
    : fd_(std::move(fd)),
      format_{width, height, static_cast<std::size_t>(width) * 2, pixels},
      log_(std::move(log)) {}

RawOutput::~RawOutput() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

OutputState RawOutput::state() const {
  OutputState state;
  state.kind = CameraOutputKind::Raw;
  state.name = "stdout";
  state.open = !finished_.load();
  if (!state.open) state.problem = "the program reading the camera's pictures closed the pipe";
  return state;
}

Status RawOutput::open() {
  if (!fd_.valid()) {
    log_("raw: no file to write to");
    return Error{"no file to write the pictures to"};
  }
  // A pipe holds 64 KiB by default: a picture of megabytes then crosses in dozens of pieces,
  // each waiting for the reader. Room for two pictures lets the reader take a whole one at
  // once; the system caps what a user may ask (/proc/sys/fs/pipe-max-size, 1 MiB by default),
  // so smaller sizes are tried after.
  if (::fcntl(fd_.get(), F_GETPIPE_SZ) > 0) {
    const std::size_t picture = std::min<std::size_t>(format_.frameBytes(), 32u << 20);
    for (std::size_t size : {2 * picture, picture, std::size_t{1} << 20})
      if (::fcntl(fd_.get(), F_SETPIPE_SZ, static_cast<int>(size)) >= 0) break;
  }
  pending_.resize(format_.frameBytes());
  writing_.resize(format_.frameBytes());
  writer_ = std::thread([this] { writerLoop(); });
  log_(std::string("raw: writing ") + std::to_string(format_.width) + "x" + std::to_string(format_.height) +
       " " + (format_.pixels == kPixelFormat_422YpCbCr8_yuvs ? "YUYV (yuyv422)" : "UYVY (uyvy422)") +
       " pictures to standard output");
  return {};
}

void RawOutput::writeFrame(const std::uint8_t* picture) {
  if (finished_.load()) return;
  {
    std::lock_guard lock(mutex_);
    std::memcpy(pending_.data(), picture, pending_.size());
    hasPending_ = true;
  }
  wake_.notify_one();
}

void RawOutput::flush() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return (!hasPending_ && !busy_) || finished_.load(); });
}

void RawOutput::writerLoop() {
  // A reader that goes away must show up as EPIPE, not kill the process: SIGPIPE from write()
  // goes to the writing thread, and this thread keeps it blocked.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return hasPending_ || stopping_; });
    if (!hasPending_) return;  // stopping with nothing left to write
    pending_.swap(writing_);
    hasPending_ = false;
    busy_ = true;
    lock.unlock();

    const std::uint8_t* p = writing_.data();
    std::size_t left = writing_.size();
    int error = 0;
    while (left > 0) {
      const ssize_t n = ::write(fd_.get(), p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }

    lock.lock();
    busy_ = false;
    if (error != 0) {
      log_(error == EPIPE ? std::string("raw: the reader closed standard output; stopping")
                          : posix::errnoText("raw: writing to standard output failed", error) + "; stopping");
      finished_.store(true);
      wake_.notify_all();
      return;
    }
    wake_.notify_all();
  }
}

}  // namespace fw
