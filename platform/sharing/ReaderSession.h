#pragma once

// The reader's side of one connection as a plain state machine over received messages: what the
// publisher may send next, checked message by message. No socket and no memory: the caller does
// the reading and the mapping. Free of Qt.

#include "platform/foundation/Expected.h"
#include "platform/sharing/Protocol.h"

#include <cstdint>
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
  std::uint32_t held_ = 0;  // bit i: slot i of the current pool is the reader's
  std::uint64_t lastSequence_ = 0;
};

}  // namespace fw::sharing
