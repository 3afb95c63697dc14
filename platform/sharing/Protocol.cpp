#include "platform/sharing/Protocol.h"

#include <cstring>

namespace fw::sharing {

namespace {

void putU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

void putU64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += char((v >> (8 * i)) & 0xFF);
}

// Reads little-endian integers off the front of a payload; the caller checks the size first.
class Fields {
 public:
  explicit Fields(std::string_view bytes) : bytes_(bytes) {}
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(std::uint8_t(bytes_[at_ + i])) << (8 * i);
    at_ += 4;
    return v;
  }
  std::uint64_t u64() {
    const std::uint64_t low = u32();
    return low | std::uint64_t(u32()) << 32;
  }
  std::string_view rest() const { return bytes_.substr(at_); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::string MessageHeader::encode() const {
  std::string out;
  putU32(out, type);
  putU32(out, length);
  return out;
}

MessageHeader MessageHeader::decode(std::string_view bytes) {
  Fields f(bytes);
  MessageHeader header;
  header.type = f.u32();
  header.length = f.u32();
  return header;
}

std::string HelloMessage::encode() const {
  std::string out;
  putU32(out, magic);
  putU32(out, version);
  if (id) {
    putU32(out, std::uint32_t(id->size()));
    out += *id;
  }
  return out;
}

Expected<HelloMessage> HelloMessage::decode(std::string_view payload, bool fromPublisher) {
  if (payload.size() < (fromPublisher ? 12u : 8u)) return Error{"a malformed greeting"};
  Fields f(payload);
  HelloMessage hello;
  hello.magic = f.u32();
  hello.version = f.u32();
  if (fromPublisher) {
    const std::uint32_t length = f.u32();
    if (length != f.rest().size()) return Error{"a malformed greeting"};
    hello.id = std::string(f.rest());
  }
  return hello;
}

std::string PoolMessage::encode() const {
  std::string out;
  putU32(out, generation);
  putU32(out, slotCount);
  putU64(out, slotBytes);
  return out;
}

Expected<PoolMessage> PoolMessage::decode(std::string_view payload) {
  if (payload.size() != kBytes) return Error{"a malformed pool"};
  Fields f(payload);
  PoolMessage pool;
  pool.generation = f.u32();
  pool.slotCount = f.u32();
  pool.slotBytes = f.u64();
  return pool;
}

Status PoolMessage::check() const {
  if (slotCount == 0 || slotCount > kMaxSlots) return Error{"slot count out of range"};
  if (slotBytes == 0) return Error{"empty slots"};
  const auto total = checkedMul(slotBytes, slotCount);
  if (!total || *total > kMaxPoolBytes) return Error{"pool larger than the limit"};
  return {};
}

std::string FrameMessage::encode() const {
  std::string out;
  for (const std::uint32_t v : {generation, slot, width, height, stride, format}) putU32(out, v);
  putU64(out, sequence);
  putU64(out, timestampNs);
  return out;
}

Expected<FrameMessage> FrameMessage::decode(std::string_view payload) {
  if (payload.size() != kBytes) return Error{"a malformed frame notice"};
  Fields f(payload);
  FrameMessage frame;
  frame.generation = f.u32();
  frame.slot = f.u32();
  frame.width = f.u32();
  frame.height = f.u32();
  frame.stride = f.u32();
  frame.format = f.u32();
  frame.sequence = f.u64();
  frame.timestampNs = f.u64();
  return frame;
}

Status FrameMessage::check(std::uint32_t slotCount, std::uint64_t slotBytes) const {
  if (format != kFormatBGRA) return Error{"unknown pixel format"};
  if (slot >= slotCount) return Error{"slot out of range"};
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
  if (__builtin_add_overflow(*before, *rowBytes, &needed) || needed > slotBytes)
    return Error{"frame larger than its slot"};
  return {};
}

std::string ReleaseMessage::encode() const {
  std::string out;
  putU32(out, generation);
  putU32(out, slot);
  return out;
}

Expected<ReleaseMessage> ReleaseMessage::decode(std::string_view payload) {
  if (payload.size() != kBytes) return Error{"a malformed release"};
  Fields f(payload);
  ReleaseMessage release;
  release.generation = f.u32();
  release.slot = f.u32();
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
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += len;
  }
  return true;
}

std::string sourcesFolderPath() { return posix::runtimeBase() + "/sources"; }

Expected<std::string> prepareSourcesFolder(bool create) {
  return posix::privateRuntimeFolder("sources", create);
}

}  // namespace fw::sharing
