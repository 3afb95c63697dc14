/*
 * Turns a camera's status into the components of its state message and back. Decoding works from
 * the outside in: the number of components, then their sizes, then the values, with the camera's
 * own three first and each output's packed component after them. One set of rules for state,
 * readers and message serves both levels, and the first violation ends decoding with a reason
 * instead of a partial status. Encoding lays out the same fields in the same order but checks
 * nothing.
 */
#include "output/protocol/CameraState.h"

#include "output/protocol/FrameProtocol.h"

#include <algorithm>
#include <cstring>

namespace fw {

namespace {

// Takes the first four bytes in host order. memcpy is used because the bytes may lie at any
// alignment. The length is not checked here, so callers make sure of four bytes first.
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

// Decodes one code point per pass and stops at the first that is malformed or a control character.
// Empty text passes, as the loop never runs.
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
    // `end - p` still counts the lead, so it must exceed `more`. A three-byte form with two bytes
    // left gives 2 <= 2 and is refused before p[2] would be read past the end.
    if (static_cast<std::size_t>(end - p) <= more) return false;
    for (std::size_t i = 1; i <= more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      code = (code << 6) | (p[i] & 0x3F);
    }
    // The lead's bit pattern alone does not settle validity: C0 AF decodes to 0x2F, below the
    // two-byte minimum of 0x80, and a lead of F5 gives at least 0x140000.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    if (code >= 0x80 && code <= 0x9F) return false;  // C1 controls
    p += more + 1;
  }
  return true;
}

namespace {

// The rules a state, its readers and its message follow, for the camera and each output alike.
// `what` names the whole in the reasons ("camera state", "the state of output 2").
Status checkState(std::uint32_t state, std::uint32_t readers, const std::string& message,
                  const std::string& what) {
  // Checked before the casts below, so that they yield only named states.
  if (state < 1 || state > 3) return Error{"unknown " + what + " " + std::to_string(state)};
  const bool noReaders = readers == 0 || readers == kReadersUnknown;
  // The condition picks the refusal that fits the state: InUse with 0 readers fails, and so does
  // Ready with 3, while kReadersUnknown passes with any state.
  if (static_cast<CameraState>(state) == CameraState::InUse ? readers == 0 : !noReaders) {
    return Error{what + " " + std::to_string(state) + " with " + std::to_string(readers) + " readers"};
  }
  if (!isPrintableUtf8(message)) return Error{"the message of the " + what + " is not printable UTF-8"};
  if (static_cast<CameraState>(state) != CameraState::Failed && !message.empty()) {
    return Error{"a " + what + " that has not failed has no message"};
  }
  return {};
}

// Four u32 values: kind at offset 0, state at 4, readers at 8, name length at 12. The text starts
// right after them.
constexpr std::size_t kOutputNumbersBytes = 16;

static_assert(kMaxCameraStateComponents <= kClientMaxComponents);
// The largest message is 4 + 4 + 1024 + 8 x (16 + 256 + 1024) = 11400 bytes. Raising a limit
// beyond what the server accepts stops the build here.
static_assert(4 + 4 + kMaxCameraMessageBytes +
                  kMaxCameraOutputs *
                      (kOutputNumbersBytes + kMaxCameraOutputNameBytes + kMaxCameraMessageBytes) <=
              kClientMaxMessageBytes);

// Decodes one output's component. `number` counts from 1 and serves only the error texts.
Expected<CameraOutputStatus> decodeOutput(std::span<const std::uint8_t> bytes, std::size_t number) {
  const std::string what = "output " + std::to_string(number) + " state";
  if (bytes.size() < kOutputNumbersBytes) {
    return Error{"the " + what + " has " + std::to_string(bytes.size()) + " bytes (at least " +
                 std::to_string(kOutputNumbersBytes) + ")"};
  }
  const std::uint32_t kind = readU32(bytes.subspan(0, 4));
  if (kind < 1 || kind > 3) return Error{"unknown kind " + std::to_string(kind) + " in the " + what};
  const std::uint32_t nameBytes = readU32(bytes.subspan(12, 4));
  const std::size_t rest = bytes.size() - kOutputNumbersBytes;
  // The name length comes from the peer. Holding it to `rest` keeps the name inside the component
  // and the subtraction below from wrapping.
  if (nameBytes > rest || nameBytes > kMaxCameraOutputNameBytes) {
    return Error{"the name in the " + what + " has " + std::to_string(nameBytes) + " bytes (at most " +
                 std::to_string(std::min(rest, kMaxCameraOutputNameBytes)) + ")"};
  }
  if (rest - nameBytes > kMaxCameraMessageBytes) {
    return Error{"the message in the " + what + " has " + std::to_string(rest - nameBytes) +
                 " bytes (at most " + std::to_string(kMaxCameraMessageBytes) + ")"};
  }
  CameraOutputStatus output;
  output.kind = static_cast<CameraOutputKind>(kind);
  const auto* text = reinterpret_cast<const char*>(bytes.data()) + kOutputNumbersBytes;
  output.name.assign(text, nameBytes);
  // The message has no length of its own: in a 40-byte component with an 11-byte name, rest is 24
  // and the message takes the last 13.
  output.message.assign(text + nameBytes, rest - nameBytes);
  if (!isPrintableUtf8(output.name)) return Error{"the name in the " + what + " is not printable UTF-8"};
  const std::uint32_t state = readU32(bytes.subspan(4, 4));
  output.readers = readU32(bytes.subspan(8, 4));
  if (Status ok = checkState(state, output.readers, output.message, what); !ok) return ok.error();
  output.state = static_cast<CameraState>(state);
  return output;
}

void append(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  const std::vector<std::uint8_t> more = bytesOf(value);
  bytes.insert(bytes.end(), more.begin(), more.end());
}

}  // namespace

Expected<CameraStatus> decodeCameraStatus(std::span<const std::span<const std::uint8_t>> components) {
  if (components.size() < 3 || components.size() > kMaxCameraStateComponents) {
    return Error{"a camera state has 3 components and up to " + std::to_string(kMaxCameraOutputs) +
                 " more for its outputs, not " + std::to_string(components.size()) + " in all"};
  }
  // Exactly four bytes each, which the readU32 calls below rely on.
  if (components[0].size() != 4 || components[1].size() != 4) {
    return Error{"the camera state's numbers have " + std::to_string(components[0].size()) + " and " +
                 std::to_string(components[1].size()) + " bytes instead of 4"};
  }
  if (components[2].size() > kMaxCameraMessageBytes) {
    return Error{"the camera state's message has " + std::to_string(components[2].size()) +
                 " bytes (at most " + std::to_string(kMaxCameraMessageBytes) + ")"};
  }
  const std::uint32_t state = readU32(components[0]);
  CameraStatus status;
  status.readers = readU32(components[1]);
  status.message.assign(reinterpret_cast<const char*>(components[2].data()), components[2].size());
  if (Status ok = checkState(state, status.readers, status.message, "camera state"); !ok) return ok.error();
  status.state = static_cast<CameraState>(state);
  for (std::size_t i = 3; i < components.size(); ++i) {
    // Component 3 is output 1, hence i - 2. One bad output refuses the whole status.
    Expected<CameraOutputStatus> output = decodeOutput(components[i], i - 2);
    if (!output) return output.error();
    status.outputs.push_back(std::move(*output));
  }
  return status;
}

// The message component is there even when empty, since the decoder needs at least three.
std::vector<std::vector<std::uint8_t>> encodeCameraStatus(const CameraStatus& status) {
  std::vector<std::vector<std::uint8_t>> parts{
      bytesOf(static_cast<std::uint32_t>(status.state)), bytesOf(status.readers),
      std::vector<std::uint8_t>(status.message.begin(), status.message.end())};
  for (const CameraOutputStatus& output : status.outputs) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kOutputNumbersBytes + output.name.size() + output.message.size());
    append(bytes, static_cast<std::uint32_t>(output.kind));
    append(bytes, static_cast<std::uint32_t>(output.state));
    append(bytes, output.readers);
    // Lets the decoder tell where the name ends and the message begins.
    append(bytes, static_cast<std::uint32_t>(output.name.size()));
    bytes.insert(bytes.end(), output.name.begin(), output.name.end());
    bytes.insert(bytes.end(), output.message.begin(), output.message.end());
    parts.push_back(std::move(bytes));
  }
  return parts;
}

}  // namespace fw
