/*
 * Converts a camera's status to three byte components and back, and checks what comes in. Decoding
 * goes from the outside in: component count, sizes, state, readers against the state, then the
 * message, which must pass the UTF-8 test. The later steps rely on the sizes checked first.
 * Encoding copies the numbers in the same host order and checks nothing, so an invalid status is
 * refused only when it is decoded.
 */
#include "output/protocol/CameraState.h"

#include <cstring>

namespace fw {

namespace {

// Needs at least 4 bytes; decodeCameraStatus() checks the sizes before calling.
std::uint32_t readU32(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

std::vector<std::uint8_t> bytesOf(std::uint32_t value) {
  std::vector<std::uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

}  // namespace

bool isPrintableUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      if (lead < 0x20 || lead == 0x7F) return false;
      ++p;
      continue;
    }
    // Continuation bytes after the lead, the lead's payload bits, and the smallest code point
    // of that length (anything below it is an overlong form).
    std::size_t more = 0;
    std::uint32_t code = 0;
    std::uint32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
      more = 1;
      code = lead & 0x1F;
      least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      more = 2;
      code = lead & 0x0F;
      least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      more = 3;
      code = lead & 0x07;
      least = 0x10000;
    } else {
      return false;  // a continuation byte without a lead, or a lead of 5 or more bytes
    }
    // The lead counts among the bytes left, hence <=: a final 0xE2 wants 2 more but leaves 1 byte
    // in all. This keeps p[i] inside the text.
    if (static_cast<std::size_t>(end - p) <= more) return false;
    for (std::size_t i = 1; i <= more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      // E2 82 AC gives 2, then 130, then 8364 (U+20AC).
      code = (code << 6) | (p[i] & 0x3F);
    }
    // C0 80 decodes to 0, below 0x80, and is refused as overlong.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    // These take two bytes (C2 80 to C2 9F), so the single-byte test above misses them.
    if (code >= 0x80 && code <= 0x9F) return false;  // C1 controls
    p += more + 1;
  }
  return true;
}

Expected<CameraStatus> decodeCameraStatus(std::span<const std::span<const std::uint8_t>> components) {
  if (components.size() != 3) {
    return Error{"a camera state has 3 components, not " + std::to_string(components.size())};
  }
  if (components[0].size() != 4 || components[1].size() != 4) {
    return Error{"the camera state's numbers have " + std::to_string(components[0].size()) + " and " +
                 std::to_string(components[1].size()) + " bytes instead of 4"};
  }
  if (components[2].size() > kMaxCameraMessageBytes) {
    return Error{"the camera state's message has " + std::to_string(components[2].size()) +
                 " bytes (at most " + std::to_string(kMaxCameraMessageBytes) + ")"};
  }
  const std::uint32_t state = readU32(components[0]);
  // Comes before the cast, so that status.state holds a named enumerator.
  if (state < 1 || state > 3) return Error{"unknown camera state " + std::to_string(state)};
  CameraStatus status;
  status.state = static_cast<CameraState>(state);
  status.readers = readU32(components[1]);
  const bool noReaders = status.readers == 0 || status.readers == kReadersUnknown;
  // InUse with kReadersUnknown passes, InUse with 0 does not; Ready or Failed with 2 readers is
  // refused.
  if (status.state == CameraState::InUse ? status.readers == 0 : !noReaders) {
    return Error{"camera state " + std::to_string(state) + " with " + std::to_string(status.readers) +
                 " readers"};
  }
  status.message.assign(reinterpret_cast<const char*>(components[2].data()), components[2].size());
  if (!isPrintableUtf8(status.message)) return Error{"the camera state's message is not printable UTF-8"};
  if (status.state != CameraState::Failed && !status.message.empty()) {
    return Error{"a camera that has not failed sends no message"};
  }
  return status;
}

std::array<std::vector<std::uint8_t>, 3> encodeCameraStatus(const CameraStatus& status) {
  return {bytesOf(static_cast<std::uint32_t>(status.state)), bytesOf(status.readers),
          std::vector<std::uint8_t>(status.message.begin(), status.message.end())};
}

}  // namespace fw
