/*
 * Queues slot releases under the mutex and wakes the reader thread through an eventfd.
 */
#include "platform/sharing/ClientCore.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace fw::sharing {

ClientCore::ClientCore(QString serverId, QString serverSocketPath)
    : id(std::move(serverId)),
      socketPath(std::move(serverSocketPath)),
      wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void ClientCore::signal() {
  const std::uint64_t one = 1;
  // The result may be ignored: a counter too full to add to is already readable, so the reader
  // wakes anyway.
  [[maybe_unused]] const ssize_t n = ::write(wake.get(), &one, sizeof(one));
}

void ClientCore::giveBack(std::uint64_t link, const FrameMessage& frame) {
  {
    std::lock_guard lock(mutex);
    if (stopped) return;
    releases.push_back({link, {frame.generation, frame.slot}});
  }
  signal();
}

}  // namespace fw::sharing
