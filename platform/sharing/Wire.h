#pragma once

// Framing of protocol messages on a non-blocking SOCK_STREAM socket, with file descriptors
// passed as SCM_RIGHTS. Shared by the publisher and the reader side; free of Qt.

#include "platform/foundation/Expected.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/sharing/Protocol.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace fw::sharing {

struct Message {
  MessageType type{};
  std::string payload;
};

// Gathers bytes and descriptors from a peer and cuts them into messages. A descriptor belongs
// to the message whose first byte it came with; only Pool messages carry one. Not thread-safe.
class MessageReader {
 public:
  enum class Stream { Open, Closed };

  // Reads whatever the socket holds now (it must be non-blocking). It stops after data that came
  // with a descriptor, so that the messages before it are taken first: descriptors are counted
  // against the messages that carry them, never against how fast the peer sends. Closed at end
  // of stream; an error for a failed read, truncated control data, more than one descriptor with
  // one send, or more waiting descriptors than unfinished messages can carry.
  Expected<Stream> readFrom(int fd);

  // The next complete message, if one is buffered. An error (the peer must then be dropped) for
  // a header announcing more than kMaxPayload bytes, or a descriptor that came with messages
  // that are all taken and that no Pool message claimed.
  Expected<std::optional<Message>> next();

  // The descriptor that came with the first byte of the message next() returned last; nothing
  // when none did. Each descriptor is handed out once.
  std::optional<UniqueFd> takeFd();

 private:
  struct ReceivedFd {
    UniqueFd fd;
    // Stream offsets of the bytes that came with it: its message begins in [begin, end).
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
  };

  std::string buffer_;
  std::uint64_t bufferStart_ = 0;  // stream offset of buffer_[0]
  std::size_t consumed_ = 0;       // bytes of buffer_ cut into messages
  std::uint64_t lastMessageStart_ = 0;
  std::deque<ReceivedFd> fds_;
};

// Queues messages for a non-blocking socket and writes as much as the socket takes. A message
// is never interleaved with another; a partly written one is finished first.
class MessageWriter {
 public:
  // `fd`, when valid, travels with the message's first byte and is closed once sent.
  void queue(MessageType type, std::string_view payload, UniqueFd fd = {});

  enum class Flush { Done, Pending, Closed };
  // Done when nothing is left, Pending when the socket is full (wait for POLLOUT), Closed when
  // the peer has hung up; an error when the socket failed otherwise.
  Expected<Flush> flush(int fd);

  std::size_t queuedBytes() const { return queued_; }
  bool empty() const { return chunks_.empty(); }

 private:
  struct Chunk {
    std::string bytes;
    std::size_t offset = 0;
    UniqueFd fd;
  };
  std::deque<Chunk> chunks_;
  std::size_t queued_ = 0;
};

}  // namespace fw::sharing
