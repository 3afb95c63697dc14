/*
 * Writes each message's fields one after another as little-endian integers and reads them back in
 * the same order, so the argument lists of an encode() and its decode() must change together.
 * Decoding judges sizes only: a decoded message is still a peer's claim until its check() passes
 * or the caller has compared magic and version. The checks rely on checkedMul() so that huge
 * announced sizes cannot wrap into small ones.
 */
#include "platform/sharing/Protocol.h"

#include <cstring>
#include <type_traits>

namespace fw::sharing {

namespace {

// Appends unsigned integers, little-endian, in the order given.
template <class... T>
void put(std::string& out, T... values) {
  // The argument's type decides how many bytes go on the wire, so a signed or narrower type would
  // silently change the layout.
  static_assert(((std::is_unsigned_v<T> && (sizeof(T) == 4 || sizeof(T) == 8)) && ...));
  const auto one = [&out](auto v) {
    // Shifting instead of copying memory gives the same bytes on any host: a 32-bit 12 becomes 0C
    // 00 00 00.
    for (std::size_t i = 0; i < sizeof v; ++i) out += char((v >> (8 * i)) & 0xFF);
  };
  (one(values), ...);
}

template <class... T>
std::string encoded(T... values) {
  std::string out;
  put(out, values...);
  return out;
}

// Reads little-endian integers off the front of a payload; the caller checks the size first.
class Fields {
 public:
  explicit Fields(std::string_view bytes) : bytes_(bytes) {}
  std::uint32_t u32() {
    std::uint32_t v = 0;
    // The cast to an unsigned byte matters: where char is signed, 0x80 and above would extend
    // their sign and set all the higher bits.
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(std::uint8_t(bytes_[at_ + i])) << (8 * i);
    at_ += 4;
    return v;
  }
  std::uint64_t u64() {
    // The low half is read in a statement of its own, since the two operands of | may be evaluated
    // in either order and u32() moves the position.
    const std::uint64_t low = u32();
    return low | std::uint64_t(u32()) << 32;
  }
  // Reads each of `fields` in turn, as u32() or u64() by its type.
  template <class... T>
  void read(T&... fields) {
    static_assert(((std::is_unsigned_v<T> && (sizeof(T) == 4 || sizeof(T) == 8)) && ...));
    const auto one = [this](auto& field) {
      if constexpr (sizeof field == 8) {
        field = u64();
      } else {
        field = u32();
      }
    };
    (one(fields), ...);
  }
  std::string_view rest() const { return bytes_.substr(at_); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::string MessageHeader::encode() const { return encoded(type, length); }

MessageHeader MessageHeader::decode(std::string_view bytes) {
  MessageHeader header;
  Fields(bytes).read(header.type, header.length);
  return header;
}

std::string HelloMessage::encode() const {
  std::string out = encoded(magic, version);
  // An id "ab" adds its length and two bytes, 14 bytes in all.
  if (id) {
    put(out, std::uint32_t(id->size()));
    out += *id;
  }
  return out;
}

Expected<HelloMessage> HelloMessage::decode(std::string_view payload, bool fromPublisher) {
  // Magic, version and id length take 4 bytes each; a reader's greeting lacks the length.
  if (payload.size() < (fromPublisher ? 12u : 8u)) return Error{"a malformed greeting"};
  Fields f(payload);
  HelloMessage hello;
  f.read(hello.magic, hello.version);
  if (fromPublisher) {
    const std::uint32_t length = f.u32();
    // The length is already consumed here, so a payload of 17 bytes must announce exactly 5.
    if (length != f.rest().size()) return Error{"a malformed greeting"};
    hello.id = std::string(f.rest());
  }
  return hello;
}

std::string PoolMessage::encode() const { return encoded(generation, slotCount, slotBytes); }

Expected<PoolMessage> PoolMessage::decode(std::string_view payload) {
  if (payload.size() != kBytes) return Error{"a malformed pool"};
  PoolMessage pool;
  Fields(payload).read(pool.generation, pool.slotCount, pool.slotBytes);
  return pool;
}

Status PoolMessage::check() const {
  if (slotCount == 0 || slotCount > kMaxSlots) return Error{"slot count out of range"};
  if (slotBytes == 0) return Error{"empty slots"};
  // The slot count is small but slotBytes can be any 64-bit value: 8 slots of 2^61 bytes would
  // wrap to 0 and pass the limit.
  const auto total = checkedMul(slotBytes, slotCount);
  if (!total || *total > kMaxPoolBytes) return Error{"pool larger than the limit"};
  return {};
}

std::string FrameMessage::encode() const {
  return encoded(generation, slot, width, height, stride, format, sequence, timestampNs);
}

Expected<FrameMessage> FrameMessage::decode(std::string_view payload) {
  if (payload.size() != kBytes) return Error{"a malformed frame notice"};
  FrameMessage frame;
  Fields(payload).read(frame.generation, frame.slot, frame.width, frame.height, frame.stride, frame.format,
                       frame.sequence, frame.timestampNs);
  return frame;
}

Status FrameMessage::check(std::uint32_t slotCount, std::uint64_t slotBytes) const {
  if (format != kFormatBGRA) return Error{"unknown pixel format"};
  if (slot >= slotCount) return Error{"slot out of range"};
  // Refusing a height of zero here also keeps height - 1 below from wrapping.
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension)
    return Error{"frame size out of range"};
  // The upload gives GL the stride in whole pixels.
  if (stride % 4 != 0) return Error{"stride not a multiple of 4"};
  const auto rowBytes = checkedMul(width, 4);
  if (!rowBytes || stride < *rowBytes) return Error{"stride shorter than a row"};
  // The last row needs only its pixels, not a full stride.
  const auto before = checkedMul(stride, height - 1);
  if (!before) return Error{"frame larger than its slot"};
  std::uint64_t needed = 0;
  // Width 100, height 3 and stride 512 need 2 * 512 + 400 = 1424 bytes, not 1536.
  if (__builtin_add_overflow(*before, *rowBytes, &needed) || needed > slotBytes)
    return Error{"frame larger than its slot"};
  return {};
}

std::string ReleaseMessage::encode() const { return encoded(generation, slot); }

Expected<ReleaseMessage> ReleaseMessage::decode(std::string_view payload) {
  if (payload.size() != kBytes) return Error{"a malformed release"};
  ReleaseMessage release;
  Fields(payload).read(release.generation, release.slot);
  return release;
}

std::optional<std::uint64_t> checkedMul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

bool isValidUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    // C0 and C1 could only start overlong forms, 80 to BF are continuation bytes, and F5 upwards
    // would exceed U+10FFFF, so none of them may lead.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end is refused before its missing bytes are read.
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 AF decodes to 0x2F, which is overlong,
    // and F4 90 80 80 to 0x110000.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += len;
  }
  return true;
}

// The folder name must match the one passed on by the two functions below, or reported paths would
// point elsewhere.
std::string sourcesFolderPath() { return posix::runtimeBase() + "/sources"; }

Expected<std::string> prepareSourcesFolder(bool create) {
  return posix::privateRuntimeFolder("sources", create);
}

Expected<UniqueFd> openSourcesFolder(bool create) {
  return posix::openPrivateRuntimeFolder("sources", create);
}

}  // namespace fw::sharing
