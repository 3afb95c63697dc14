#pragma once

// Wire format and shared rules of the frame-sharing protocol, used by both the publisher and the
// client side. docs/frame-sharing.md is the normative description; this header must match it.
// Free of Qt so that the publisher library stays usable from any program.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw::sharing {

inline constexpr std::uint32_t kMagic = 0x48535746;  // "FWSH" in memory (little-endian)
inline constexpr std::uint32_t kProtocolVersion = 1;

enum class MessageType : std::uint32_t {
  Hello = 1,
  Pool = 2,
  Frame = 3,
  Release = 4,
};

// 'BGRA' as a four-character code: bytes blue, green, red, alpha.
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
// socket; past that it drops the reader.
inline constexpr std::size_t kMaxQueuedBytes = 64 * 1024;

// Every message is this header followed by `length` payload bytes. All integers little-endian.
struct MessageHeader {
  std::uint32_t type;
  std::uint32_t length;
};
static_assert(sizeof(MessageHeader) == 8);

// Hello payload: magic, version, then (publisher to reader only) id length and the id's bytes.
struct HelloFixed {
  std::uint32_t magic;
  std::uint32_t version;
};

// Pool payload; exactly one file descriptor (a sealed memfd) travels with it.
struct PoolMessage {
  std::uint32_t generation;
  std::uint32_t slotCount;
  std::uint64_t slotBytes;
};
static_assert(sizeof(PoolMessage) == 16);

struct FrameMessage {
  std::uint32_t generation;
  std::uint32_t slot;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t stride;
  std::uint32_t format;
  std::uint64_t sequence;
  std::uint64_t timestampNs;
};
static_assert(sizeof(FrameMessage) == 40);

struct ReleaseMessage {
  std::uint32_t generation;
  std::uint32_t slot;
};
static_assert(sizeof(ReleaseMessage) == 8);

// a * b, or nothing when the product does not fit in 64 bits.
std::optional<std::uint64_t> checkedMul(std::uint64_t a, std::uint64_t b);

// An id is 1 to kMaxIdLength characters of [A-Za-z0-9_-], optionally with '.' inside (never
// first), so that "<id>.json" and "<id>.sock" are plain file names in the sources folder.
bool isPlainToken(std::string_view id);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// Checks a frame notice against the pool it refers to. Returns an empty string when the frame
// fits entirely inside its slot, otherwise the reason it does not.
std::string checkFrame(const FrameMessage& frame, std::uint32_t slotCount, std::uint64_t slotBytes);

// Checks a pool announcement before anything is mapped.
std::string checkPool(const PoolMessage& pool);

// $XDG_RUNTIME_DIR/framewell/sources, or /tmp/framewell-<uid>/sources when XDG_RUNTIME_DIR is
// unset or not absolute.
std::string sourcesFolderPath();

// Makes sure `path` (and its parent "framewell") exist as directories of this user with mode
// 0700, creating them when missing. Refuses a folder that is a symbolic link, belongs to another
// user, or can be read or entered by group or others. Returns an empty string on success,
// otherwise a diagnostic.
std::string prepareSourcesFolder(const std::string& path);

// The same checks without creating anything.
std::string checkSourcesFolder(const std::string& path);

}  // namespace fw::sharing
