/*
 * Lets a test act as either end of a port connection over a plain descriptor. Outgoing messages
 * are built byte by byte with rawHeader and pushed out by writeAll, or framed by wire::sendMessage
 * through sendRaw. Incoming bytes go through a wire::MessageDecoder in readMessage, which copies a
 * finished message into a RawMessage. No state is kept between calls, so the order of messages is
 * up to the test.
 */
#pragma once

// Raw ends of the frame protocol for tests: write any bytes, read whole messages, with nothing
// of the production client's validation in between. Header only; links fw_portwire.

#include "platform/foundation/UniqueFd.h"
#include "platform/ports/PortWire.h"
#include "platform/ports/ServiceRegistry.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace fw::test {

struct RawMessage {
  std::uint32_t id = 0;
  std::uint32_t flags = 0;
  std::vector<std::vector<std::uint8_t>> components;
};

// The casts keep the low byte of each shift, so 0x01020304 becomes 04 03 02 01 whatever the host's
// byte order.
inline std::vector<std::uint8_t> le32(std::uint32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}
inline std::vector<std::uint8_t> le64(std::uint64_t v) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
  return out;
}
// A header and length table, as raw bytes, for hand-made (possibly broken) messages.
inline std::vector<std::uint8_t> rawHeader(std::uint32_t magic, std::uint32_t id, std::uint32_t flags,
                                           std::vector<std::uint64_t> lengths) {
  std::vector<std::uint8_t> out;
  // The count comes from `lengths`, so it agrees with the table below: two lengths give 16 + 2 * 8
  // = 32 bytes.
  for (auto part : {le32(magic), le32(id), le32(flags), le32(std::uint32_t(lengths.size()))}) {
    out.insert(out.end(), part.begin(), part.end());
  }
  for (auto len : lengths) {
    auto b = le64(len);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

inline bool writeAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error, and so into false; a SIGPIPE would end the
    // whole test process.
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{fd, POLLOUT, 0};
      ::poll(&pfd, 1, 1000);
      continue;
    }
    if (n <= 0) return false;
    // send() may take only part of the data, so the rest goes in the next round.
    p += n;
    size -= std::size_t(n);
  }
  return true;
}
inline bool writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
  return writeAll(fd, bytes.data(), bytes.size());
}

inline bool sendRaw(int fd, std::uint32_t id, std::uint32_t flags,
                    const std::vector<std::vector<std::uint8_t>>& parts = {}) {
  std::vector<wire::ConstBytes> views;
  // The views only point into `parts`, which must stay unchanged until sendMessage returns.
  for (const auto& p : parts) views.push_back({p.data(), p.size()});
  const wire::Header h{id, flags, std::uint32_t(parts.size())};
  return bool(wire::sendMessage(fd, h, views, std::chrono::steady_clock::now() + std::chrono::seconds(2)));
}

// Connects to `service` and, unless `registerAs` is empty, sends id 1 with the reply flag.
inline UniqueFd rawClient(const std::string& service, bool registerWithServer = true) {
  Expected<UniqueFd> fd = ports::connectToService(service);
  if (!fd) return {};
  if (registerWithServer) sendRaw(fd->get(), 1, wire::kFlagReplyPort);
  return std::move(*fd);
}

enum class ReadEnd { Message, Eof, Timeout, Error };

// Reads one whole message (any id, up to 64 MiB) from `fd`, waiting up to `timeout`.
inline ReadEnd readMessage(int fd, RawMessage& out, std::chrono::milliseconds timeout) {
  // The decoder lives for this call only, so after a Timeout in mid-message another call cannot
  // pick up where this one stopped.
  wire::MessageDecoder decoder({wire::kMaxComponents, 64u << 20, 64u << 20});
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto buf = decoder.buffer();
    // MSG_DONTWAIT keeps recv from blocking even on a blocking socket; all waiting happens in
    // poll, which knows the deadline.
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n == 0) return ReadEnd::Eof;
    if (n < 0) {
      if (errno == EINTR) continue;
      // A broken connection counts as Eof too; Error is kept for bytes the decoder rejects.
      if (errno != EAGAIN && errno != EWOULDBLOCK) return ReadEnd::Eof;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Checked only after a recv found nothing, so a zero time-out still reads what has already
      // arrived.
      if (left.count() <= 0) return ReadEnd::Timeout;
      pollfd pfd{fd, POLLIN, 0};
      ::poll(&pfd, 1, int(left.count()));
      continue;
    }
    const auto r = decoder.commit(std::size_t(n));
    if (r == wire::MessageDecoder::Result::Error) return ReadEnd::Error;
    if (r == wire::MessageDecoder::Result::Message) {
      // `out` is written only here; after any other result it still holds what it held before.
      out.id = decoder.header().id;
      out.flags = decoder.header().flags;
      out.components.clear();
      for (std::size_t i = 0; i < decoder.componentCount(); ++i)
        out.components.push_back(decoder.component(i));
      return ReadEnd::Message;
    }
  }
}

// A component whose size differs from T's gives a zero value, so check the size where zero is a
// possible answer. T must be trivially copyable, because its bytes are copied in.
template <class T>
T valueOf(const std::vector<std::uint8_t>& bytes) {
  T v{};
  if (bytes.size() == sizeof v) std::memcpy(&v, bytes.data(), sizeof v);
  return v;
}

}  // namespace fw::test
