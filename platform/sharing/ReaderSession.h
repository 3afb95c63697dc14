#pragma once

// The reader's side of one connection as a plain state machine over received messages: what the
// publisher may send next, checked message by message. No socket and no memory: the caller does
// the reading and the mapping. Free of Qt.

#include "platform/foundation/Expected.h"
#include "platform/sharing/Protocol.h"
#include "platform/sharing/SharedMemory.h"
#include "platform/sharing/Wire.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fw::sharing {

// What an accepted message asks of the reader.
struct ReaderEvent {
  enum class Kind {
    Nothing,  // nothing to do (a greeting, or a message of a later version)
    Pool,     // map the memory that came with it: `pool` is the current pool from now on
    Frame,    // `frame` lies inside its slot of the current pool, which the reader now holds
  };
  Kind kind = Kind::Nothing;
  PoolMessage pool;
  FrameMessage frame;
};

class ReaderSession {
 public:
  // A session with the publisher of server `id`.
  explicit ReaderSession(std::string id) : id_(std::move(id)) {}

  // Checks one message of the publisher against everything received before. An error (worded
  // as what the publisher did: "sent frames out of order") means the publisher must be dropped;
  // the session is then of no further use.
  Expected<ReaderEvent> receive(MessageType type, std::string_view payload);

  // The reader is done with a slot. True when it is a slot of the current pool that the reader
  // held, so that the publisher is told; slots of earlier pools are gone with them.
  bool release(const ReleaseMessage& release);

  // The current pool, once one arrived.
  const std::optional<PoolMessage>& pool() const { return pool_; }

 private:
  Expected<ReaderEvent> takeGreeting(std::string_view payload);
  Expected<ReaderEvent> takePool(std::string_view payload);
  Expected<ReaderEvent> takeFrame(std::string_view payload);

  std::string id_;
  bool greeted_ = false;
  std::optional<PoolMessage> pool_;
  std::uint32_t held_ = 0;                     // bit i: slot i of the current pool is the reader's
  std::optional<std::uint64_t> lastSequence_;  // of the last frame taken
};

// What to do with what a publisher sent: each accepted pool with its memory, mapped, and each
// accepted frame, in the order they came.
struct ReaderHandlers {
  std::function<void(const PoolMessage&, SharedMemory)> pool;
  std::function<void(const FrameMessage&)> frame;
};

// Takes every complete message `in` holds, checks each with `session` and hands it to
// `handlers`; a pool's memory is the descriptor that came with it, mapped read-only
// (SharedMemory::mapSealed). An error, worded like ReaderSession's, at the first message that
// breaks the protocol (a pool without its memory, or with memory that is unusable, included):
// the publisher must then be dropped; the messages before it have been handed over.
Status takeMessages(MessageReader& in, ReaderSession& session, const ReaderHandlers& handlers);

}  // namespace fw::sharing
