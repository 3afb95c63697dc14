#include "platform/ports/PortWire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fw::wire {

namespace {

void putU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void putU64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t getU32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint64_t getU64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

int millisecondsUntil(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
}

}  // namespace

SendResult sendMessage(int fd, const Header& header, std::span<const ConstBytes> components,
                       Deadline deadline) {
  SendResult result;
  if (components.size() > kMaxComponents || header.count != components.size()) {
    result.error = EINVAL;
    return result;
  }
  std::uint8_t head[kHeaderSize + 8 * kMaxComponents];
  putU32(head, kMagic);
  putU32(head + 4, header.id);
  putU32(head + 8, header.flags);
  putU32(head + 12, header.count);
  for (std::size_t i = 0; i < components.size(); ++i) putU64(head + kHeaderSize + 8 * i, components[i].size);

  iovec iov[1 + kMaxComponents];
  std::size_t n = 0;
  iov[n++] = {head, kHeaderSize + 8 * components.size()};
  for (const ConstBytes& c : components) {
    if (c.size == 0) continue;
    iov[n++] = {const_cast<void*>(c.data), c.size};
  }

  std::size_t first = 0;
  while (first < n) {
    msghdr msg{};
    msg.msg_iov = iov + first;
    msg.msg_iovlen = n - first;
    const ssize_t sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        result.status = SendStatus::Failed;
        result.error = errno;
        return result;
      }
      // The queue is full: only now is it worth waiting, and only until the deadline.
      while (true) {
        const int wait = millisecondsUntil(deadline);
        if (wait == 0) {
          result.status = SendStatus::TimedOut;
          return result;
        }
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
          result.status = SendStatus::Failed;
          result.error = errno;
          return result;
        }
        break;  // writable, hung up or timed out: the next sendmsg tells which
      }
      continue;
    }
    result.written += static_cast<std::size_t>(sent);
    std::size_t left = static_cast<std::size_t>(sent);
    while (first < n && left >= iov[first].iov_len) {
      left -= iov[first].iov_len;
      ++first;
    }
    if (first < n && left > 0) {
      iov[first].iov_base = static_cast<std::uint8_t*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  result.status = SendStatus::Sent;
  return result;
}

MessageDecoder::MessageDecoder(Limits limits, Check check) : limits_(limits), check_(std::move(check)) {
  limits_.maxComponents = std::min(limits_.maxComponents, kMaxComponents);
}

std::span<std::uint8_t> MessageDecoder::buffer() {
  if (stage_ == Stage::Done) {
    stage_ = Stage::Header;
    fixedWanted_ = kHeaderSize;
    fixedHave_ = 0;
  }
  if (failed()) {
    // Nothing more is accepted; hand out scratch space so callers need no special case.
    return {fixed_, kHeaderSize};
  }
  if (stage_ == Stage::Body) {
    auto& c = components_[current_];
    return {c.data() + currentHave_, c.size() - currentHave_};
  }
  return {fixed_ + fixedHave_, fixedWanted_ - fixedHave_};
}

MessageDecoder::Result MessageDecoder::fail(std::string why) {
  error_ = std::move(why);
  return Result::Error;
}

MessageDecoder::Result MessageDecoder::commit(std::size_t n) {
  if (failed()) return Result::Error;
  if (stage_ == Stage::Body) {
    currentHave_ += n;
  } else {
    fixedHave_ += n;
  }
  return advance();
}

MessageDecoder::Result MessageDecoder::advance() {
  if (stage_ == Stage::Header) {
    if (fixedHave_ < fixedWanted_) return Result::NeedMore;
    if (getU32(fixed_) != kMagic) return fail("not a port message (bad magic)");
    header_.id = getU32(fixed_ + 4);
    header_.flags = getU32(fixed_ + 8);
    header_.count = getU32(fixed_ + 12);
    if (header_.flags & ~kKnownFlags) return fail("unknown message flags");
    if (header_.count > limits_.maxComponents) {
      return fail("too many components (" + std::to_string(header_.count) + ")");
    }
    stage_ = Stage::Lengths;
    fixedWanted_ = kHeaderSize + 8 * std::size_t{header_.count};
  }
  if (stage_ == Stage::Lengths) {
    if (fixedHave_ < fixedWanted_) return Result::NeedMore;
    lengths_.resize(header_.count);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < header_.count; ++i) {
      lengths_[i] = getU64(fixed_ + kHeaderSize + 8 * i);
      if (lengths_[i] > limits_.maxComponentBytes) {
        return fail("component " + std::to_string(i + 1) + " too long (" + std::to_string(lengths_[i]) +
                    " bytes)");
      }
      total += lengths_[i];  // cannot wrap: each term is bounded by the limit above
      if (total > limits_.maxTotalBytes) return fail("message too long");
    }
    if (check_) {
      std::string why = check_(header_, lengths_);
      if (!why.empty()) return fail(std::move(why));
    }
    if (components_.size() < header_.count) components_.resize(header_.count);
    for (std::size_t i = 0; i < header_.count; ++i) {
      components_[i].resize(static_cast<std::size_t>(lengths_[i]));
    }
    stage_ = Stage::Body;
    current_ = 0;
    currentHave_ = 0;
  }
  while (current_ < header_.count && currentHave_ == components_[current_].size()) {
    ++current_;
    currentHave_ = 0;
  }
  if (current_ < header_.count) return Result::NeedMore;
  stage_ = Stage::Done;
  return Result::Message;
}

}  // namespace fw::wire
