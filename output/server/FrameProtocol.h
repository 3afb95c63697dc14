#pragma once

// Limits of the frame protocol that both ends apply (docs/frame-protocol.md). Header only, so
// that camera clients can share it without linking the server.

#include <cstdint>

namespace fw {

// Largest truncated frame width or height; frames beyond are neither sent nor accepted.
inline constexpr std::uint64_t kMaxFrameSide = 16384;
// Largest pixel component: kMaxFrameSide x kMaxFrameSide x 2 bytes.
inline constexpr std::uint64_t kMaxPixelBytes = kMaxFrameSide * kMaxFrameSide * 2;

}  // namespace fw
