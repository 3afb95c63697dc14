#pragma once

// The camera's state message, kVirtCam_State (id 4, client to server, flags 0): a registered
// camera sends it once right after each registration and again whenever its state changes.
// Three components:
//   1. state, u32 in host order: CameraState
//   2. readers, u32: how many programs read the camera, or kReadersUnknown
//   3. message, UTF-8, at most kMaxCameraMessageBytes: empty unless the state is Failed; then one
//      sentence a user can act on
// Plain C++ without Qt; both ends use these functions, so that they read the bytes alike.

#include "platform/foundation/Expected.h"

#include <array>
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

struct CameraStatus {
  CameraState state = CameraState::Ready;
  std::uint32_t readers = kReadersUnknown;
  std::string message;
  friend bool operator==(const CameraStatus&, const CameraStatus&) = default;
};

// Reads the components of a kVirtCam_State message. Fails, saying why, unless there are
// exactly three of 4, 4 and at most kMaxCameraMessageBytes bytes; the state is 1, 2 or 3; the
// readers agree with it (Ready and Failed: 0 or unknown; InUse: not 0); the message is valid
// UTF-8 without control characters and empty unless the state is Failed.
Expected<CameraStatus> decodeCameraStatus(std::span<const std::span<const std::uint8_t>> components);

// The three components of a kVirtCam_State message for `status`; what decodeCameraStatus
// accepts when `status` is valid.
std::array<std::vector<std::uint8_t>, 3> encodeCameraStatus(const CameraStatus& status);

// True for UTF-8 text a person can be shown as one line: well-formed (no overlong forms, no
// surrogates, nothing above U+10FFFF) and free of C0 and C1 control characters and DEL.
bool isPrintableUtf8(std::string_view text);

}  // namespace fw
