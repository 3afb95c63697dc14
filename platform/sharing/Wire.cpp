#include "platform/sharing/Wire.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

namespace fw::sharing {

namespace {

// At most this many descriptors may wait unclaimed; a peer that sends more is dropped.
constexpr std::size_t kMaxPendingFds = 2;
constexpr std::size_t kReadChunk = 16 * 1024;

}  // namespace

MessageReader::Status MessageReader::readFrom(int fd, std::string* error) {
  for (;;) {
    if (consumed_ > 0 && consumed_ == buffer_.size()) {
      buffer_.clear();
      consumed_ = 0;
    } else if (consumed_ > kReadChunk) {
      buffer_.erase(0, consumed_);
      consumed_ = 0;
    }
    // A full message is at most a header and kMaxPayload bytes: never buffer much more.
    if (buffer_.size() - consumed_ > sizeof(MessageHeader) + kMaxPayload + kReadChunk) return Status::Ok;
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kReadChunk);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    iovec iov{buffer_.data() + old, kReadChunk};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    const ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    const int err = errno;
    buffer_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n >= 0) {
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
          int received = -1;
          std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
          fds_.emplace_back(received);
        }
      }
      if ((msg.msg_flags & MSG_CTRUNC) != 0) {
        *error = "truncated control data";
        return Status::Error;
      }
      if (fds_.size() > kMaxPendingFds) {
        *error = "too many file descriptors";
        return Status::Error;
      }
    }
    if (n > 0) continue;
    if (n == 0) return Status::Closed;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) return Status::Ok;
    if (err == ECONNRESET) return Status::Closed;
    *error = std::strerror(err);
    return Status::Error;
  }
}

std::optional<Message> MessageReader::next(std::string* error) {
  const std::size_t available = buffer_.size() - consumed_;
  if (available < sizeof(MessageHeader)) return std::nullopt;
  MessageHeader header{};
  std::memcpy(&header, buffer_.data() + consumed_, sizeof(header));
  if (header.length > kMaxPayload) {
    *error = "message of " + std::to_string(header.length) + " bytes exceeds the limit";
    return std::nullopt;
  }
  if (available < sizeof(MessageHeader) + header.length) return std::nullopt;
  Message m;
  m.type = static_cast<MessageType>(header.type);
  m.payload.assign(buffer_.data() + consumed_ + sizeof(MessageHeader), header.length);
  consumed_ += sizeof(MessageHeader) + header.length;
  return m;
}

std::optional<UniqueFd> MessageReader::takeFd() {
  if (fds_.empty()) return std::nullopt;
  UniqueFd fd = std::move(fds_.front());
  fds_.pop_front();
  return fd;
}

void MessageWriter::queue(MessageType type, const void* payload, std::size_t length, int fdToSend) {
  Chunk chunk;
  const MessageHeader header{static_cast<std::uint32_t>(type), static_cast<std::uint32_t>(length)};
  chunk.bytes.resize(sizeof(header) + length);
  std::memcpy(chunk.bytes.data(), &header, sizeof(header));
  if (length > 0) std::memcpy(chunk.bytes.data() + sizeof(header), payload, length);
  if (fdToSend >= 0) chunk.fd = UniqueFd(fcntl(fdToSend, F_DUPFD_CLOEXEC, 0));
  queued_ += chunk.bytes.size();
  chunks_.push_back(std::move(chunk));
}

MessageWriter::Status MessageWriter::flush(int fd, std::string* error) {
  while (!chunks_.empty()) {
    Chunk& chunk = chunks_.front();
    iovec iov{chunk.bytes.data() + chunk.offset, chunk.bytes.size() - chunk.offset};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (chunk.offset == 0 && chunk.fd.valid()) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof(control);
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      const int raw = chunk.fd.get();
      std::memcpy(CMSG_DATA(c), &raw, sizeof(int));
    }
    const ssize_t n = sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Status::Pending;
      if (errno == EPIPE || errno == ECONNRESET) return Status::Closed;
      *error = std::strerror(errno);
      return Status::Error;
    }
    // The descriptor went with the first byte.
    chunk.fd.reset();
    chunk.offset += static_cast<std::size_t>(n);
    queued_ -= static_cast<std::size_t>(n);
    if (chunk.offset == chunk.bytes.size()) chunks_.pop_front();
  }
  return Status::Done;
}

std::optional<uid_t> peerUid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) return std::nullopt;
  return cred.uid;
}

}  // namespace fw::sharing
