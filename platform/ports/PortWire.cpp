/*
 * Encodes port messages onto a stream socket and decodes them from a byte stream. On the way out,
 * a message becomes one list of memory pieces, header and length table first, and both send
 * functions push it from a byte offset, so a half-sent message can be taken up again by another
 * call. On the way in, the decoder hands out the exact space it wants next, the caller fills it
 * and commits the count, and header, lengths and bodies are passed through in that order. Sending
 * keeps no state between calls; the decoder keeps its state from one commit to the next.
 */
#include "platform/ports/PortWire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fw::wire {

namespace {

// Least significant byte first, whatever the processor's own order: 0x01020304 goes out as 04 03
// 02 01. The get functions below must mirror this.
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

// Rounds up, so that 0.3 ms left gives 1 and 0 means the deadline has passed. The cap keeps the
// value within an int; a caller with a later deadline has to ask again after its wait.
int millisecondsUntil(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
}

// One encoded message: the header with its length table, and the iovecs of the whole message.
class Outgoing {
 public:
  // Call only after malformed() has passed the message: the arrays are sized for kMaxComponents.
  // The component bytes are not copied, so they must stay in place until sending ends.
  Outgoing(const Header& header, std::span<const ConstBytes> components) {
    putU32(head_, kMagic);
    putU32(head_ + 4, header.id);
    putU32(head_ + 8, header.flags);
    putU32(head_ + 12, header.count);
    for (std::size_t i = 0; i < components.size(); ++i)
      putU64(head_ + kHeaderSize + 8 * i, components[i].size);
    add(head_, kHeaderSize + 8 * components.size());
    for (const ConstBytes& c : components) add(c.data, c.size);
  }

  std::size_t total() const { return total_; }

  // Writes from byte `written` of the message on without waiting; the bytes written now, or -1
  // with errno (EAGAIN when the socket's queue is full).
  ssize_t sendFrom(int fd, std::size_t written) const {
    // The iovec holding byte `written`, then the rest of them, the first one cut.
    std::size_t first = 0;
    while (first + 1 < count_ && starts_[first + 1] <= written) ++first;
    // A cut copy, so that iov_ stays whole for the next call. With pieces starting at 0, 32 and
    // 132 and `written` at 40, `first` is 1 and `skip` is 8.
    iovec iov[1 + kMaxComponents];
    const std::size_t n = count_ - first;
    std::copy(iov_ + first, iov_ + count_, iov);
    const std::size_t skip = written - starts_[first];
    iov[0].iov_base = static_cast<std::uint8_t*>(iov[0].iov_base) + skip;
    iov[0].iov_len -= skip;
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = n;
    // MSG_DONTWAIT makes this one call non-blocking even on a blocking descriptor; MSG_NOSIGNAL
    // turns a vanished peer into EPIPE instead of a SIGPIPE.
    return ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

 private:
  void add(const void* data, std::size_t size) {
    // An empty component needs no piece and may have a null pointer; its zero still stands in the
    // length table, so the receiver sees it.
    if (size == 0) return;
    iov_[count_] = {const_cast<void*>(data), size};
    starts_[count_] = total_;
    total_ += size;
    ++count_;
  }

  // The first iovec points in here, so a copied or moved object would still refer to the old one's
  // header.
  std::uint8_t head_[kHeaderSize + 8 * std::size_t{kMaxComponents}];
  iovec iov_[1 + kMaxComponents];
  std::size_t starts_[1 + kMaxComponents];  // offset of each iovec in the message
  std::size_t count_ = 0;
  std::size_t total_ = 0;
};

// The receiver sizes the length table by header.count, so a count that differs from the components
// would make it misread everything after.
Status malformed(std::span<const ConstBytes> components, const Header& header) {
  if (components.size() > kMaxComponents) {
    return Error{"a port message has at most " + std::to_string(kMaxComponents) + " components"};
  }
  if (header.count != components.size()) return Error{"the header's component count is not the message's"};
  return {};
}

// Writes from byte `written` on while the socket takes it. Stops when all is out, the queue is
// full (EAGAIN) or the connection fails.
Status writeWhatFits(const Outgoing& message, int fd, std::size_t& written) {
  while (written < message.total()) {
    const ssize_t sent = message.sendFrom(fd, written);
    if (sent < 0) {
      if (errno == EINTR) continue;
      // A full queue counts as success; callers tell it from a finished message by comparing
      // `written` with the total.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
      return Error{std::strerror(errno)};
    }
    written += static_cast<std::size_t>(sent);
  }
  return {};
}

}  // namespace

// Must agree with Outgoing::total(): PortFeed::give() compares it with the bytes written to decide
// whether a rest has to be queued.
std::size_t messageSize(std::span<const ConstBytes> components) {
  std::size_t total = kHeaderSize + 8 * components.size();
  for (const ConstBytes& c : components) total += c.size;
  return total;
}

// The result counts from the start of the message, `from` included, so it can be passed on as the
// `from` of sendMessage(). It may be short of the whole message, which is no error.
Expected<std::size_t> writeWithoutWaiting(int fd, const Header& header,
                                          std::span<const ConstBytes> components, std::size_t from) {
  if (Status bad = malformed(components, header); !bad) return bad.error();
  const Outgoing message(header, components);
  std::size_t written = std::min(from, message.total());
  if (Status s = writeWhatFits(message, fd, written); !s) return s.error();
  return written;
}

// Writes before it looks at the clock, so even a deadline already passed gets one attempt.
// Likewise `wake` matters only once the socket is full.
Status sendMessage(int fd, const Header& header, std::span<const ConstBytes> components, Deadline deadline,
                   std::size_t from, int wake, std::chrono::steady_clock::duration stall) {
  if (Status bad = malformed(components, header); !bad) return bad;
  const Outgoing message(header, components);
  std::size_t written = std::min(from, message.total());
  while (true) {
    const std::size_t before = written;
    if (Status s = writeWhatFits(message, fd, written); !s) return s;
    if (written == message.total()) return {};
    // Only progress in this pass extends the deadline, and never shortens it: with 2 s left and a
    // stall of 5 s, bytes taken now give the peer 5 s from now.
    if (stall > stall.zero() && written > before)
      deadline = std::max(deadline, std::chrono::steady_clock::now() + stall);
    const int wait = millisecondsUntil(deadline);
    if (wait == 0) return Error{"timed out"};
    pollfd polled[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    const int r = ::poll(polled, wake >= 0 ? 2 : 1, wait);
    // After an interrupted poll both revents are still 0, so the loop simply writes and checks the
    // time again.
    if (r < 0 && errno != EINTR) return Error{std::strerror(errno)};
    if (wake >= 0 && polled[1].revents != 0) return Error{"called off"};
    // Writable, hung up or in error: the next write tells which.
  }
}

MessageDecoder::MessageDecoder(Limits limits, Check check) : limits_(limits), check_(std::move(check)) {
  // A caller may lower the wire's maximum but not raise it; this bounds the length table read into
  // fixed_.
  limits_.maxComponents = std::min(limits_.maxComponents, kMaxComponents);
}

// Starting the next message is left to this call, so the header and components of a finished one
// can be read until then. The space never reaches past the current stage, which keeps bytes of a
// following message out of this one.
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
  // Never empty here, since advance() has stepped past full components; a recv() into no space
  // would return 0 and look like the end of the stream.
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

// `n` must not exceed the size of the span that buffer() last returned.
MessageDecoder::Result MessageDecoder::commit(std::size_t n) {
  if (failed()) return Result::Error;
  if (stage_ == Stage::Body) {
    currentHave_ += n;
  } else {
    fixedHave_ += n;
  }
  return advance();
}

// Stages fall through, so one commit can complete several: a message without components is done as
// soon as its header is.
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
    // The table lands right behind the header, whose bytes stay counted in fixedHave_: three
    // components ask for 24 bytes more.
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
    // Runs before the components get their memory, so a message can be refused on its header and
    // lengths alone.
    if (check_) {
      const Status accepted = check_(header_, lengths_);
      if (!accepted) return fail(accepted.error().message);
    }
    // Only grows, so that later messages reuse the buffers; entries from header_.count on may be
    // left over from an earlier message.
    if (components_.size() < header_.count) components_.resize(header_.count);
    for (std::size_t i = 0; i < header_.count; ++i) {
      components_[i].resize(static_cast<std::size_t>(lengths_[i]));
    }
    stage_ = Stage::Body;
    current_ = 0;
    currentHave_ = 0;
  }
  // Also steps over empty components: with sizes 0, 5 and 0, the wait is for the second, and its
  // fifth byte completes the message.
  while (current_ < header_.count && currentHave_ == components_[current_].size()) {
    ++current_;
    currentHave_ = 0;
  }
  if (current_ < header_.count) return Result::NeedMore;
  stage_ = Stage::Done;
  return Result::Message;
}

// On an error, the messages decoded before it are still returned, and `unfinished` is not
// computed.
DecodedStream decodeStream(std::span<const std::uint8_t> bytes, const Limits& limits,
                           const MessageDecoder::Check& check) {
  DecodedStream out;
  MessageDecoder decoder(limits, check);
  std::size_t at = 0;
  std::size_t messageStart = 0;
  while (at < bytes.size()) {
    const std::span<std::uint8_t> buf = decoder.buffer();
    const std::size_t n = std::min(buf.size(), bytes.size() - at);
    std::copy_n(bytes.begin() + std::ptrdiff_t(at), n, buf.begin());
    at += n;
    const MessageDecoder::Result r = decoder.commit(n);
    if (r == MessageDecoder::Result::Error) {
      out.error = decoder.error();
      return out;
    }
    if (r == MessageDecoder::Result::Message) {
      DecodedMessage m{decoder.header(), {}};
      for (std::size_t i = 0; i < decoder.componentCount(); ++i) m.components.push_back(decoder.component(i));
      out.messages.push_back(std::move(m));
      messageStart = at;
    }
  }
  // With 100 bytes of which the first 60 made whole messages, this is 40.
  out.unfinished = at - messageStart;
  return out;
}

}  // namespace fw::wire
