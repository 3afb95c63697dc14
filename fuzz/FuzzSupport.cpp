/*
 * Holds the helpers the fuzz targets build their own reading of a stream from, apart from the
 * decoders under test. readHeader() and readLengths() take a message's opening parts field by
 * field, using startsWith() and littleEndian(), and stop at the first field that is missing or
 * refused. Callers run them in that order, since the length table needs the header's count. Pieces
 * supplies repeatable chunk sizes, and mismatch() ends the run when two readings disagree.
 */
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fw::fuzz {

void mismatch(const std::string& what) {
  std::fprintf(stderr, "MISMATCH: %s\n", what.c_str());
  // Flushed explicitly because abort() need not flush open streams.
  std::fflush(stderr);
  std::abort();
}

Pieces::Pieces(std::span<const std::uint8_t> input) : state_(0xcbf29ce484222325ull) {
  // FNV-1a over the input, then never 0 (xorshift would stay there).
  for (const std::uint8_t b : input) state_ = (state_ ^ b) * 0x100000001b3ull;
  if (state_ == 0) state_ = 1;
}

// The low three bits of the draw pick the limit, the remaining bits the size. With most = 100, a
// draw of 42 has low bits 2, so the limit is 16 and the result 1 + 5 % 16 = 6; a draw of 1000 has
// low bits 0, so the limit is 100 and the result 1 + 125 % 100 = 26.
std::size_t Pieces::next(std::size_t most) {
  if (most <= 1) return 1;
  state_ ^= state_ << 13;
  state_ ^= state_ >> 7;
  state_ ^= state_ << 17;
  const std::uint64_t draw = state_ >> 8;
  const std::uint64_t limit = (draw & 7) == 0 ? most : std::min<std::uint64_t>(most, 16);
  return static_cast<std::size_t>(1 + (draw >> 3) % limit);
}

std::optional<std::u32string> decodeUtf8(std::string_view bytes) {
  // Each row: the lead bytes it covers, the range of the second byte, and how many bytes the
  // sequence has; every later byte is 80..BF.
  struct Row {
    unsigned leadLow, leadHigh, secondLow, secondHigh, length;
  };
  // The narrowed second-byte ranges shut out overlong forms (E0, F0), surrogates (ED) and values
  // above 10FFFF (F4). Leads in no row, such as C0 or F5, are refused.
  static constexpr Row kRows[] = {
      {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
      {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
      {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  std::u32string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned lead = static_cast<unsigned char>(bytes[i]);
    const Row* row = nullptr;
    for (const Row& r : kRows)
      if (lead >= r.leadLow && lead <= r.leadHigh) row = &r;
    if (row == nullptr || bytes.size() - i < row->length) return std::nullopt;
    static constexpr unsigned kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    // E2 82 AC: the lead leaves 2, then 82 makes it 0x82 and AC makes it 0x20AC.
    char32_t code = lead & kLeadBits[row->length];
    for (unsigned k = 1; k < row->length; ++k) {
      const unsigned b = static_cast<unsigned char>(bytes[i + k]);
      const unsigned low = k == 1 ? row->secondLow : 0x80;
      const unsigned high = k == 1 ? row->secondHigh : 0xBF;
      if (b < low || b > high) return std::nullopt;
      code = (code << 6) | (b & 0x3F);
    }
    out += code;
    i += row->length;
  }
  return out;
}

std::uint64_t littleEndian(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  // Widened before the shift, since bytes from the fifth on move by 32 bits or more.
  for (int i = 0; i < bytes; ++i) v |= std::uint64_t(p[i]) << (8 * i);
  return v;
}

// Compares byte by byte, so a wrong byte is reported even when the input is shorter than the
// magic: "FX" against "FWPM" differs, "FW" is short.
Magic startsWith(std::span<const std::uint8_t> s, std::size_t at, std::string_view magic) {
  for (std::size_t i = 0; i < magic.size(); ++i) {
    if (at + i >= s.size()) return Magic::Short;
    if (s[at + i] != static_cast<std::uint8_t>(magic[i])) return Magic::Differs;
  }
  return Magic::Matches;
}

std::string hex(std::span<const std::uint8_t> bytes, std::size_t most) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < most; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  if (bytes.size() > most) out += "...";
  return out;
}

// `at` must not exceed s.size(), or the unsigned subtraction in `have` wraps. Each field is stored
// before it is judged, so `out` may be partly filled unless the result is Accepted.
Judged readHeader(std::span<const std::uint8_t> s, std::size_t at, const HeaderRules& rules,
                  MessageHeader& out) {
  const auto have = [&](std::size_t n) { return s.size() - at >= n; };
  if (const Magic m = startsWith(s, at, "FWPM"); m != Magic::Matches)
    return m == Magic::Short ? Judged::Short : Judged::Refused;
  if (!have(8)) return Judged::Short;
  out.id = std::uint32_t(littleEndian(&s[at + 4], 4));
  if (!rules.id(out.id)) return Judged::Refused;
  if (!have(12)) return Judged::Short;
  out.flags = std::uint32_t(littleEndian(&s[at + 8], 4));
  if (!rules.flags(out.flags)) return Judged::Refused;
  if (!have(16)) return Judged::Short;
  out.count = littleEndian(&s[at + 12], 4);
  if (!rules.count(out.id, out.count)) return Judged::Refused;
  return Judged::Accepted;
}

// Calls `accept` in index order and stops at the first refusal, so a callback may keep a running
// total. Lengths are appended to `out`, which is not cleared.
Judged readLengths(std::span<const std::uint8_t> s, std::size_t at, std::uint64_t count,
                   const std::function<bool(std::size_t index, std::uint64_t length)>& accept,
                   std::vector<std::uint64_t>& out) {
  for (std::size_t i = 0; i < count; ++i) {
    // Entry i ends at 16 + 8 * (i + 1): the third needs 40 bytes from `at`. A large count can't
    // outrun the input.
    if (s.size() - at < 16 + 8 * (i + 1)) return Judged::Short;
    const std::uint64_t length = littleEndian(&s[at + 16 + 8 * i], 8);
    if (!accept(i, length)) return Judged::Refused;
    out.push_back(length);
  }
  return Judged::Accepted;
}

}  // namespace fw::fuzz
