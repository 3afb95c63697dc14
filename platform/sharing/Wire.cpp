#include "platform/sharing/Wire.h"

#include "platform/foundation/Posix.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace fw::sharing {

namespace {

// Descriptors that may wait for their messages at once. One send carries at most one; a second
// can arrive while the message of the first is still incomplete.
constexpr std::size_t kMaxPendingFds = 2;
// Room for more descriptors than one send may carry, so that a peer sending several is told
// apart from one whose control data was cut.
constexpr std::size_t kControlFds = 4;
constexpr std::size_t kReadChunk = std::size_t{16} * 1024;

}  // namespace

Expected<MessageReader::Stream> MessageReader::readFrom(int fd) {
  for (;;) {
    if (consumed_ > 0 && (consumed_ == buffer_.size() || consumed_ > kReadChunk)) {
      buffer_.erase(0, consumed_);
      bufferStart_ += consumed_;
      consumed_ = 0;
    }
    // A full message is at most a header and kMaxPayload bytes: never buffer much more.
    if (buffer_.size() - consumed_ > MessageHeader::kBytes + kMaxPayload + kReadChunk) return Stream::Open;
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kReadChunk);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kControlFds)];
    iovec iov{buffer_.data() + old, kReadChunk};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    const int err = errno;
    buffer_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    std::size_t received = 0;
    if (n >= 0) {
      const std::uint64_t begin = bufferStart_ + old;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
          int raw = -1;
          std::memcpy(&raw, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
          fds_.push_back({UniqueFd(raw), begin, begin + std::uint64_t(n)});
          ++received;
        }
      }
      if ((msg.msg_flags & MSG_CTRUNC) != 0) return Error{"truncated control data"};
      if (received > 1 || fds_.size() > kMaxPendingFds) return Error{"too many file descriptors"};
    }
    if (n > 0) {
      // The kernel ends a read after the data that came with descriptors: the messages before
      // and with them are taken (and their descriptors claimed) before more is read.
      if (received > 0) return Stream::Open;
      continue;
    }
    if (n == 0) return Stream::Closed;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) return Stream::Open;
    if (err == ECONNRESET) return Stream::Closed;
    return Error{posix::errnoText("read failed", err)};
  }
}

Expected<std::optional<Message>> MessageReader::next() {
  if (!fds_.empty() && fds_.front().end <= bufferStart_ + consumed_) {
    return Error{"a file descriptor came without a pool message"};
  }
  const std::size_t available = buffer_.size() - consumed_;
  if (available < MessageHeader::kBytes) return std::optional<Message>();
  const MessageHeader header = MessageHeader::decode(std::string_view(buffer_).substr(consumed_));
  if (header.length > kMaxPayload) {
    return Error{"message of " + std::to_string(header.length) + " bytes exceeds the limit"};
  }
  if (available < MessageHeader::kBytes + header.length) return std::optional<Message>();
  Message m;
  m.type = static_cast<MessageType>(header.type);
  m.payload.assign(buffer_, consumed_ + MessageHeader::kBytes, header.length);
  lastMessageStart_ = bufferStart_ + consumed_;
  consumed_ += MessageHeader::kBytes + header.length;
  return std::optional<Message>(std::move(m));
}

std::optional<UniqueFd> MessageReader::takeFd() {
  if (fds_.empty()) return std::nullopt;
  ReceivedFd& first = fds_.front();
  if (lastMessageStart_ < first.begin || lastMessageStart_ >= first.end) return std::nullopt;
  UniqueFd fd = std::move(first.fd);
  fds_.pop_front();
  return fd;
}

void MessageWriter::queue(MessageType type, std::string_view payload, UniqueFd fd) {
  Chunk chunk;
  chunk.bytes =
      MessageHeader{static_cast<std::uint32_t>(type), static_cast<std::uint32_t>(payload.size())}.encode();
  chunk.bytes += payload;
  chunk.fd = std::move(fd);
  queued_ += chunk.bytes.size();
  chunks_.push_back(std::move(chunk));
}

Expected<MessageWriter::Flush> MessageWriter::flush(int fd) {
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
    const ssize_t n = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Flush::Pending;
      if (errno == EPIPE || errno == ECONNRESET) return Flush::Closed;
      return Error{posix::errnoText("write failed")};
    }
    // The descriptor went with the first byte.
    chunk.fd.reset();
    chunk.offset += static_cast<std::size_t>(n);
    queued_ -= static_cast<std::size_t>(n);
    if (chunk.offset == chunk.bytes.size()) chunks_.pop_front();
  }
  return Flush::Done;
}

}  // namespace fw::sharing
