#pragma once

// What the fuzz targets share: stopping a run when the decoder under test and the target's own
// reading of the documents disagree, and cutting one input into the pieces an incremental
// reader is fed. Plain C++.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw::fuzz {

// Writes "MISMATCH: <what>" to standard error and aborts, which libFuzzer reports as a crash
// and keeps the input of.
[[noreturn]] void mismatch(const std::string& what);

// Sizes of the pieces in which an input is handed to an incremental reader (as a socket's
// reads would come), drawn from a generator seeded with the input itself, so that an input
// always gives the same pieces: mostly 1 to 16 bytes, now and then anything up to the rest.
class Pieces {
 public:
  explicit Pieces(std::span<const std::uint8_t> input);
  // 1 to `most` (at least 1).
  std::size_t next(std::size_t most);

 private:
  std::uint64_t state_;
};

// The code points of `bytes` when they are well-formed UTF-8 (the byte sequences of the
// Unicode standard's table "Well-Formed UTF-8 Byte Sequences"), nothing otherwise.
std::optional<std::u32string> decodeUtf8(std::string_view bytes);

// The unsigned little-endian number in the `bytes` (1 to 8) bytes at `p`.
std::uint64_t littleEndian(const std::uint8_t* p, int bytes);

// Whether the bytes at `at` begin with `magic`: Short when they stop while still agreeing.
enum class Magic { Matches, Short, Differs };
Magic startsWith(std::span<const std::uint8_t> s, std::size_t at, std::string_view magic);

// How far a port message's opening parts read as docs/frame-protocol.md (section 2) has them,
// each field judged as soon as its bytes are there: Short when the bytes stop first.
enum class Judged { Accepted, Short, Refused };

struct MessageHeader {
  std::uint32_t id = 0;
  std::uint32_t flags = 0;
  std::uint64_t count = 0;
};

// What a reader insists on in a header; `count` is judged knowing the id.
struct HeaderRules {
  std::function<bool(std::uint32_t id)> id;
  std::function<bool(std::uint32_t flags)> flags;
  std::function<bool(std::uint32_t id, std::uint64_t count)> count;
};

// The 16-byte header at `at`: "FWPM", id, flags and the component count, little-endian.
Judged readHeader(std::span<const std::uint8_t> s, std::size_t at, const HeaderRules& rules,
                  MessageHeader& out);

// The header's length table after it: `count` little-endian 8-byte lengths, each judged by
// `accept` (given its index) as it is read.
Judged readLengths(std::span<const std::uint8_t> s, std::size_t at, std::uint64_t count,
                   const std::function<bool(std::size_t index, std::uint64_t length)>& accept,
                   std::vector<std::uint64_t>& out);

// `bytes` as hexadecimal digits, cut after `most` bytes: for mismatch descriptions.
std::string hex(std::span<const std::uint8_t> bytes, std::size_t most = 64);

}  // namespace fw::fuzz
