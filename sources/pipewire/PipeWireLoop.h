#pragma once

// A PipeWire thread loop with its context and connection, torn down in the right order. Only
// the sources in this folder use it.

#include "platform/foundation/Expected.h"
#include "platform/foundation/UniqueFd.h"

#include <pipewire/pipewire.h>

#include <string>

namespace fw {

class PipeWireLoop {
 public:
  explicit PipeWireLoop(const std::string& name);
  // Stops the thread first, so no callback runs while the objects go.
  ~PipeWireLoop();
  PipeWireLoop(const PipeWireLoop&) = delete;
  PipeWireLoop& operator=(const PipeWireLoop&) = delete;

  // Starts the thread and connects: through `remote` when valid (its fd is taken), else to the
  // session's daemon. Call once, without the lock.
  Status connect(UniqueFd remote = {});
  // Stops the thread; callbacks never run again. Idempotent.
  void stopThread();

  pw_thread_loop* loop() const { return loop_; }
  pw_core* core() const { return core_; }
  void lock() { pw_thread_loop_lock(loop_); }
  void unlock() { pw_thread_loop_unlock(loop_); }

 private:
  std::string name_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  bool running_ = false;
};

}  // namespace fw
