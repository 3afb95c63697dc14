#pragma once

// The wire form of port messages on a stream socket, shared by the frame server and by camera
// clients. Plain C++ without Qt. docs/frame-protocol.md is the normative description; keep the
// two in step.
//
// A message is a 16-byte header, a table of component lengths and the component bytes:
//   u32 magic "FWPM" | u32 id | u32 flags | u32 component count   (little-endian)
//   count x u64 length                                             (little-endian)
//   the components' bytes, back to back, in order

#include "platform/foundation/Expected.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace fw::wire {

// "FWPM" as the bytes 'F' 'W' 'P' 'M' on the wire.
inline constexpr std::uint32_t kMagic = 0x4D505746u;
inline constexpr std::size_t kHeaderSize = 16;
// The message carries a reply port: the connection it arrives on answers its sender.
inline constexpr std::uint32_t kFlagReplyPort = 1u;
inline constexpr std::uint32_t kKnownFlags = kFlagReplyPort;
// No message, in either direction, has more components than this.
inline constexpr std::uint32_t kMaxComponents = 64;

struct Header {
  std::uint32_t id = 0;
  std::uint32_t flags = 0;
  std::uint32_t count = 0;
};

// What a receiver accepts; anything beyond is a protocol violation that closes the connection.
struct Limits {
  std::uint32_t maxComponents = 0;
  std::uint64_t maxComponentBytes = 0;
  std::uint64_t maxTotalBytes = 0;
};

// A view of caller memory; nothing is copied or owned.
struct ConstBytes {
  const void* data = nullptr;
  std::size_t size = 0;
};

using Deadline = std::chrono::steady_clock::time_point;

// The bytes one message takes on the wire: header, length table and components.
std::size_t messageSize(std::span<const ConstBytes> components);

// Writes what the non-blocking stream socket `fd` takes now of one message, from byte `from` of
// it on, straight from the caller's memory (sendmsg with one iovec per component, MSG_NOSIGNAL),
// without waiting. The bytes of the message written so far (messageSize() once it is all out),
// or the system's reason the connection failed. More than kMaxComponents components, or a count in the header
// that is not that of `components`, fail before anything is written.
Expected<std::size_t> writeWithoutWaiting(int fd, const Header& header,
                                          std::span<const ConstBytes> components, std::size_t from = 0);

// Writes the rest of one message, from byte `from` on, waiting in poll whenever the socket's
// queue is full, until `deadline`; with `stall` set, each write that the socket takes moves the
// deadline on to `stall` from then, so that only a peer that takes nothing for that long fails.
// When `wake` is a descriptor, the wait also ends as soon as it becomes readable. Fails when the message is
// not all out by then ("timed out", "called off", or the system's reason the connection broke, such as
// "Broken pipe"); a message that did not go out whole leaves the stream unusable, so the caller must close
// the connection then.
Status sendMessage(int fd, const Header& header, std::span<const ConstBytes> components, Deadline deadline,
                   std::size_t from = 0, int wake = -1,
                   std::chrono::steady_clock::duration stall = std::chrono::steady_clock::duration::zero());

// Assembles messages from a stream without reading past the end of one: the caller reads into
// buffer() and reports the count with commit(). Component buffers are kept between messages so
// that steady traffic does not allocate.
class MessageDecoder {
 public:
  enum class Result { NeedMore, Message, Error };
  // Runs once the length table is known, before any component byte is read or allocated;
  // succeeds to accept, or fails with the reason to refuse.
  using Check = std::function<Status(const Header&, std::span<const std::uint64_t> lengths)>;

  explicit MessageDecoder(Limits limits, Check check = {});

  // Where the next bytes of the stream go; never empty. Starts a new message after Message.
  std::span<std::uint8_t> buffer();
  // `n` bytes were written at the start of buffer(). After Message, header() and components()
  // describe the message until the next buffer(); after Error, error() says why and the
  // decoder stays failed.
  Result commit(std::size_t n);

  const Header& header() const { return header_; }
  std::size_t componentCount() const { return header_.count; }
  std::vector<std::uint8_t>& component(std::size_t i) { return components_[i]; }
  const std::string& error() const { return error_; }
  bool failed() const { return !error_.empty(); }

 private:
  enum class Stage { Header, Lengths, Body, Done };
  Result fail(std::string why);
  Result advance();

  Limits limits_;
  Check check_;
  Stage stage_ = Stage::Header;
  std::uint8_t fixed_[kHeaderSize + 8 * std::size_t{kMaxComponents}] = {};
  std::size_t fixedWanted_ = kHeaderSize;
  std::size_t fixedHave_ = 0;
  Header header_;
  std::vector<std::uint64_t> lengths_;
  std::vector<std::vector<std::uint8_t>> components_;
  std::size_t current_ = 0;      // component being read
  std::size_t currentHave_ = 0;  // bytes of it read so far
  std::string error_;
};

// A whole stream read at once, for tools and fuzzing: the complete messages in `bytes`, in order,
// as the incremental decoder reads them.
struct DecodedMessage {
  Header header;
  std::vector<std::vector<std::uint8_t>> components;
};
struct DecodedStream {
  std::vector<DecodedMessage> messages;
  std::size_t unfinished = 0;  // bytes of a last message that the stream does not complete
  std::string error;           // why reading stopped at a broken message; empty otherwise
};
DecodedStream decodeStream(std::span<const std::uint8_t> bytes, const Limits& limits,
                           const MessageDecoder::Check& check = {});

}  // namespace fw::wire
