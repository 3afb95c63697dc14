#pragma once

// Framing of protocol messages on a non-blocking SOCK_STREAM socket, with file descriptors
// passed as SCM_RIGHTS. Shared by the publisher and the client side; free of Qt.

#include "platform/foundation/UniqueFd.h"
#include "platform/sharing/Protocol.h"

#include <sys/types.h>

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace fw::sharing {

struct Message {
  MessageType type{};
  std::string payload;
};

// Gathers bytes and descriptors from a peer and cuts them into messages. Not thread-safe.
class MessageReader {
 public:
  enum class Status { Ok, Closed, Error };

  // Reads whatever the socket holds now (it must be non-blocking). Closed on end of stream;
  // Error (with `error` set) on a failed read, truncated control data or too many descriptors.
  Status readFrom(int fd, std::string* error);

  // The next complete message, if one is buffered. Sets `error` and returns nothing when the
  // buffered header is malformed (payload over kMaxPayload); the peer must then be dropped.
  std::optional<Message> next(std::string* error);

  // Descriptors received and not yet claimed, oldest first.
  std::optional<UniqueFd> takeFd();
  std::size_t pendingFds() const { return fds_.size(); }

 private:
  std::string buffer_;
  std::size_t consumed_ = 0;
  std::deque<UniqueFd> fds_;
};

// Queues messages for a non-blocking socket and writes as much as the socket takes. A message
// is never interleaved with another; a partly written one is finished first.
class MessageWriter {
 public:
  void queue(MessageType type, const void* payload, std::size_t length, int fdToSend = -1);

  enum class Status { Done, Pending, Closed, Error };
  // Done when nothing is left, Pending when the socket is full (wait for POLLOUT), Closed when
  // the peer has hung up, Error (with `error` set) when the socket failed otherwise.
  Status flush(int fd, std::string* error);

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

// Copies a trivially copyable struct out of a payload that is exactly its size.
template <typename T>
bool decodeExact(const std::string& payload, T* out) {
  if (payload.size() != sizeof(T)) return false;
  std::memcpy(out, payload.data(), sizeof(T));
  return true;
}

// The uid of the peer of a connected UNIX socket, or nothing.
std::optional<uid_t> peerUid(int fd);

}  // namespace fw::sharing
