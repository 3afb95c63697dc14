#pragma once

// The camera's state message, kVirtCam_State (id 4, client to server, flags 0): a registered
// camera sends it once right after each registration and again whenever its state changes.
// Three components for the camera as a whole:
//   1. state, u32 in host order: CameraState
//   2. readers, u32: how many programs read the camera, or kReadersUnknown
//   3. message, UTF-8, at most kMaxCameraMessageBytes: empty unless the state is Failed; then one
//      sentence a user can act on
// then up to kMaxCameraOutputs more, one per output of the camera: u32 kind (CameraOutputKind),
// u32 state, u32 readers, u32 name length, the name's bytes, and the message's bytes (the rest
// of the component). A camera that sends only the first three stays valid.
// Plain C++ without Qt; both ends use these functions, so that they read the bytes alike.

#include "platform/foundation/Expected.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

enum class CameraState : std::uint32_t {
  Ready = 1,   // registered and an output is open; nobody reads it, or the outputs cannot tell
  InUse = 2,   // at least one program reads it
  Failed = 3,  // no output could be opened
};

inline constexpr std::uint32_t kReadersUnknown = 0xFFFFFFFFu;
inline constexpr std::size_t kMaxCameraMessageBytes = 1024;
inline constexpr std::size_t kMaxCameraOutputNameBytes = 256;
inline constexpr std::size_t kMaxCameraOutputs = 8;
// The camera's own three components and one per output.
inline constexpr std::size_t kMaxCameraStateComponents = 3 + kMaxCameraOutputs;

enum class CameraOutputKind : std::uint32_t { V4L2 = 1, PipeWire = 2, Raw = 3 };

struct CameraOutputStatus {
  CameraOutputKind kind = CameraOutputKind::V4L2;
  CameraState state = CameraState::Ready;   // Ready, InUse or Failed, for this output alone
  std::uint32_t readers = kReadersUnknown;  // same rules as the camera's
  // "/dev/video10", the PipeWire node's name, "stdout"; printable UTF-8, at most
  // kMaxCameraOutputNameBytes; may be empty (a V4L2 output that found no device).
  std::string name;
  // Empty unless Failed: one sentence with the fix; printable UTF-8, at most
  // kMaxCameraMessageBytes.
  std::string message;
  friend bool operator==(const CameraOutputStatus&, const CameraOutputStatus&) = default;
};

struct CameraStatus {
  CameraState state = CameraState::Ready;
  std::uint32_t readers = kReadersUnknown;
  std::string message;
  std::vector<CameraOutputStatus> outputs{};  // 0 to kMaxCameraOutputs
  friend bool operator==(const CameraStatus&, const CameraStatus&) = default;
};

// Reads the components of a kVirtCam_State message. Fails, saying why, unless there are three
// to kMaxCameraStateComponents; the first three are 4, 4 and at most kMaxCameraMessageBytes
// bytes; and, for the camera and for each output alike, the state is 1, 2 or 3, the readers
// agree with it (Ready and Failed: 0 or unknown; InUse: not 0), and the message is printable
// UTF-8 and empty unless the state is Failed. An output's component also needs its 16 bytes of
// numbers, a kind of 1, 2 or 3, and a name that fits in the component, is printable UTF-8 and
// has at most kMaxCameraOutputNameBytes.
Expected<CameraStatus> decodeCameraStatus(std::span<const std::span<const std::uint8_t>> components);

// The components of a kVirtCam_State message for `status` (three, and one per output); what
// decodeCameraStatus accepts when `status` is valid.
std::vector<std::vector<std::uint8_t>> encodeCameraStatus(const CameraStatus& status);

// True for UTF-8 text a person can be shown as one line: well-formed (no overlong forms, no
// surrogates, nothing above U+10FFFF) and free of C0 and C1 control characters and DEL.
bool isPrintableUtf8(std::string_view text);

}  // namespace fw
