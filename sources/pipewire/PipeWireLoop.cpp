/*
 * Makes a PipeWire thread loop with its context, then starts it and connects it to a daemon. The
 * constructor cannot report a failure, so it leaves null pointers that connect() turns into an
 * error. Teardown stops the thread first and then takes core, context and loop, each before the
 * one it was made from.
 */
#include "sources/pipewire/PipeWireLoop.h"

#include "platform/foundation/Posix.h"
#include "sources/SourceSentences.h"

#include <cerrno>
#include <cstring>

namespace fw {

PipeWireLoop::PipeWireLoop(const std::string& name) : name_(name) {
  pw_init(nullptr, nullptr);
  loop_ = pw_thread_loop_new(name_.c_str(), nullptr);
  if (loop_ != nullptr) context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
}

PipeWireLoop::~PipeWireLoop() {
  stopThread();
  if (core_ != nullptr) pw_core_disconnect(core_);
  if (context_ != nullptr) pw_context_destroy(context_);
  if (loop_ != nullptr) pw_thread_loop_destroy(loop_);
  pw_deinit();
}

Status PipeWireLoop::connect(UniqueFd remote) {
  if (loop_ == nullptr || context_ == nullptr) return Error{fillSentence(kCannotMakePipeWireLoop)};
  if (pw_thread_loop_start(loop_) != 0) return Error{fillSentence(kCannotStartPipeWireLoop)};
  running_ = true;
  lock();
  // pw_context_connect_fd takes the fd, also when it fails.
  core_ = remote.valid() ? pw_context_connect_fd(context_, remote.release(), nullptr, 0)
                         : pw_context_connect(context_, nullptr, 0);
  // Read before unlock(), which could overwrite errno; it holds the reason when core_ is null.
  const int error = errno;
  unlock();
  if (core_ == nullptr) return Error{fillSentence(kNoPipeWireDaemon, {std::strerror(error)})};
  return {};
}

void PipeWireLoop::stopThread() {
  if (running_) pw_thread_loop_stop(loop_);
  running_ = false;
}

}  // namespace fw
