#pragma once

// The frame protocol between the frame server and camera clients: message ids, what each
// message carries and the limits both ends apply. docs/frame-protocol.md is the normative
// description; keep the two in step. Plain C++ without Qt, for the server, the camera plug-in
// and command-line tools alike. The wire framing of a message is platform/ports/PortWire.h's.

#include <array>
#include <cstddef>
#include <cstdint>

namespace fw {

enum : std::uint32_t {
  kVirtCam_Connect = 1,     // client to server, with the reply flag: registration
  kVirtCam_Frame = 2,       // server to client: one frame, the six components below
  kVirtCam_Disconnect = 3,  // server to client, no components: the server is stopping
  kVirtCam_State = 4,       // client to server, registered clients only: CameraState.h
};

// Largest truncated frame width or height; frames beyond are neither sent nor accepted.
inline constexpr std::uint64_t kMaxFrameSide = 16384;
// Largest pixel component: kMaxFrameSide x kMaxFrameSide x 2 bytes.
inline constexpr std::uint64_t kMaxPixelBytes = kMaxFrameSide * kMaxFrameSide * 2;

// kVirtCam_Frame: width (double), height (double), timestamp (u64), pixels ('2vuy',
// platform/video/PixelFormat.h's kPixelFormat_422YpCbCr8, rows back to back, top row first),
// rate numerator (u32), rate denominator (u32). Every component but the pixels has this fixed
// length.
inline constexpr std::size_t kFrameComponentCount = 6;
inline constexpr std::size_t kFramePixelsComponent = 3;
inline constexpr std::array<std::uint64_t, kFrameComponentCount> kFrameComponentBytes = {8, 8, 8, 0, 4, 4};

// A frame side as the pixel component counts it: truncated toward zero. False for a side no
// client accepts (negative, not finite, truncating beyond kMaxFrameSide).
constexpr bool frameSideIsValid(double side) {
  return side >= 0.0 && side < static_cast<double>(kMaxFrameSide) + 1.0;
}

// What a server accepts from a client, which only registers and reports its state: anything
// beyond closes the connection. The largest state message (CameraState.h: three components and
// eight outputs, each with the longest name and message) fits.
inline constexpr std::uint32_t kClientMaxComponents = 11;
inline constexpr std::uint64_t kClientMaxMessageBytes = 16384;

}  // namespace fw
