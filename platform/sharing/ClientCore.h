#pragma once

// What a frame client's reader thread and the main thread share: the newest frame not taken
// yet, the slots handed back, and the wake-up of the reader thread. Part of the client's inside.

#include "platform/foundation/UniqueFd.h"
#include "platform/sharing/Protocol.h"
#include "platform/sharing/SharedMemory.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace fw::sharing {

// A publisher's frame memory, mapped read-only for as long as a frame of it may be read.
struct MappedPool {
  SharedMemory memory;
  PoolMessage pool;
  // Slots of this pool kept by images; guarded by ClientCore::mutex.
  std::uint32_t heldByImages = 0;

  // The start of slot `index`, which the pool's announcement placed inside the mapping.
  const std::uint8_t* slot(std::uint32_t index) const {
    return memory.data() + std::size_t(index) * pool.slotBytes;
  }
};

// A frame that arrived, with the pool it lies in and the connection it came through (the
// reader thread numbers its connections; a slot is handed back only through its own).
struct PendingFrame {
  std::shared_ptr<MappedPool> pool;
  FrameMessage frame;
  std::uint64_t link = 0;
};

// A slot the main thread is done with, for the connection `link`.
struct SlotRelease {
  std::uint64_t link = 0;
  ReleaseMessage slot;
};

// Shared by the client (main thread), its images (any thread) and its reader thread, which owns
// a reference so that this outlives a client that goes away on the reader thread itself.
struct ClientCore {
  ClientCore(QString serverId, QString serverSocketPath);

  const QString id;
  const QString socketPath;
  UniqueFd wake;  // an eventfd that wakes the reader thread

  std::mutex mutex;
  // Guarded by `mutex`:
  bool stopped = false;
  std::optional<PendingFrame> newest;  // arrived, not yet taken by newFrameImage()
  std::vector<SlotRelease> releases;   // slots to hand back to the publisher
  int outstanding = 0;                 // handler calls whose newFrameImage() has not come yet
  bool deferred = false;               // a frame arrived while `outstanding` was at its limit

  // Wakes the reader thread. Any thread.
  void signal();
  // Hands the slot of `frame` back to the publisher through the reader thread; nothing once
  // stopped, or once the connection `link` is gone. Any thread, without `mutex` held.
  void giveBack(std::uint64_t link, const FrameMessage& frame);
};

}  // namespace fw::sharing
