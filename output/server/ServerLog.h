#pragma once

// What both halves of the frame server (VirtCamServer.cpp: start, ports, registration and
// states; VirtCamServerFrames.cpp: the clients' feeds and sending) write to the log with.
// Internal to this folder.

#include "output/protocol/FrameProtocol.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/ThrottledLog.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace fw::server_log {

template <class... Args>
inline void logLine(const char* format, Args... args) {
  char line[512];
  std::snprintf(line, sizeof line, format, args...);
  writeLog(LogTarget::Output, line);
}

inline void writeLine(const std::string& line) { writeLog(LogTarget::Output, line); }

// A line of a kind that peers can make the server repeat at will goes through the throttle.
template <class... Args>
inline void logRepeated(ThrottledLog& log, std::string_view kind, const char* format, Args... args) {
  char line[512];
  std::snprintf(line, sizeof line, format, args...);
  log.write(kind, line);
}

// The pixel component's side lengths: the size truncated toward zero. Sizes that no client
// accepts (negative, not finite, beyond the protocol's limit) give nothing.
inline std::optional<std::uint64_t> truncatedSide(double side) {
  if (!frameSideIsValid(side)) return std::nullopt;
  return static_cast<std::uint64_t>(side);
}

inline constexpr std::string_view kSendFailed = "Send Message to Mach Port FAILED";
inline constexpr const char* kSendFailedLine =
    "VirtCamServer: Send Message to Mach Port %d FAILED. Remove Client from Server.";

}  // namespace fw::server_log
