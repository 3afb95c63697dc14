#pragma once

// Wire format and shared rules of the frame-sharing protocol, used by both the publisher and the
// reader side. docs/frame-sharing.md is the normative description; this header must match it.
// Each message's encoding and decoding sit beside its struct; decoding is a plain function over
// bytes that stops at the first field it cannot accept. Free of Qt, so that the publisher
// library stays usable from any program.

#include "platform/foundation/Expected.h"
#include "platform/foundation/Posix.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw::sharing {

// On the wire (little-endian) the bytes 'F' 'W' 'S' 'H'.
inline constexpr std::uint32_t kMagic = 0x48535746;
inline constexpr std::uint32_t kProtocolVersion = 1;

enum class MessageType : std::uint32_t {
  Hello = 1,
  Pool = 2,
  Frame = 3,
  Release = 4,
};

// The one pixel format: bytes blue, green, red, alpha in memory. Its number 0x42475241 spells
// "BGRA" when written most significant byte first; on the wire (little-endian) its bytes are
// 'A' 'R' 'G' 'B'.
inline constexpr std::uint32_t kFormatBGRA = 0x42475241;

// Limits. A peer that exceeds one is dropped.
inline constexpr std::uint32_t kMaxPayload = 1024;
inline constexpr std::uint32_t kMaxDimension = 8192;
inline constexpr std::uint32_t kMaxSlots = 8;
inline constexpr std::uint64_t kMaxPoolBytes = 1ull << 30;
inline constexpr std::size_t kMaxIdLength = 64;
inline constexpr std::size_t kMaxNameBytes = 1024;
inline constexpr std::size_t kMaxEntryBytes = 8192;
// The publisher keeps at most this many bytes queued for a reader that does not drain its
// socket; past that it drops the reader. Readers do the same towards a publisher.
inline constexpr std::size_t kMaxQueuedBytes = std::size_t{64} * 1024;

// Every message is this header followed by `length` payload bytes.
struct MessageHeader {
  static constexpr std::size_t kBytes = 8;
  std::uint32_t type = 0;
  std::uint32_t length = 0;

  std::string encode() const;
  // The header at the start of `bytes`, which holds at least kBytes bytes.
  static MessageHeader decode(std::string_view bytes);
};

// Hello: magic and version, and in the publisher's greeting its id (length, then the bytes).
struct HelloMessage {
  std::uint32_t magic = kMagic;
  std::uint32_t version = kProtocolVersion;
  // The publisher's greeting carries it; the reader's does not.
  std::optional<std::string> id;

  std::string encode() const;
  // The fields of a greeting. `fromPublisher`: the id must follow and fill the payload exactly;
  // otherwise anything after the version is ignored. Magic and version are not judged here.
  static Expected<HelloMessage> decode(std::string_view payload, bool fromPublisher);
};

// Pool: one file descriptor (a sealed memfd) travels with it.
struct PoolMessage {
  static constexpr std::size_t kBytes = 16;
  std::uint32_t generation = 0;
  std::uint32_t slotCount = 0;
  std::uint64_t slotBytes = 0;

  std::string encode() const;
  static Expected<PoolMessage> decode(std::string_view payload);
  // The announcement against the limits, before anything is mapped.
  Status check() const;
};

struct FrameMessage {
  static constexpr std::size_t kBytes = 40;
  std::uint32_t generation = 0;
  std::uint32_t slot = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  std::uint32_t format = 0;
  std::uint64_t sequence = 0;
  std::uint64_t timestampNs = 0;

  std::string encode() const;
  static Expected<FrameMessage> decode(std::string_view payload);
  // Succeeds when the frame is of the known format and lies entirely inside slot `slot` of a
  // pool of `slotCount` slots of `slotBytes`; otherwise says why not.
  Status check(std::uint32_t slotCount, std::uint64_t slotBytes) const;
};

struct ReleaseMessage {
  static constexpr std::size_t kBytes = 8;
  std::uint32_t generation = 0;
  std::uint32_t slot = 0;

  std::string encode() const;
  static Expected<ReleaseMessage> decode(std::string_view payload);
};

// a * b, or nothing when the product does not fit in 64 bits.
std::optional<std::uint64_t> checkedMul(std::uint64_t a, std::uint64_t b);

// A server id: a plain token of at most kMaxIdLength characters, so that "<id>.json" and
// "<id>.sock" are plain file names in the sources folder.
inline bool isServerId(std::string_view id) { return posix::isPlainToken(id, kMaxIdLength); }

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// This user's sources folder, $XDG_RUNTIME_DIR/framewell/sources (/tmp/framewell-UID/sources
// without an absolute XDG_RUNTIME_DIR), whether or not it exists.
std::string sourcesFolderPath();

// The sources folder, checked (and with `create` made when missing) under the one policy for
// this user's private folders (posix::preparePrivateFolder): a folder of another user or a
// symbolic link is refused, one of ours that others may enter is made private again.
Expected<std::string> prepareSourcesFolder(bool create);

// The same folder, opened (posix::openPrivateRuntimeFolder), for a publisher that makes its
// files in it.
Expected<UniqueFd> openSourcesFolder(bool create);

}  // namespace fw::sharing
