#pragma once

#include <QString>

#include <string_view>

namespace fw {

// Every diagnostic line of the process goes through writeLog(), which keeps lines from different
// threads whole and writes each at once (so that it survives a crash that follows it). There
// are no levels. A trailing newline in the text is not doubled. Safe to call from any thread.
enum class LogTarget {
  // The system log: one line to syslog(3) and the same line to standard error, as the desktop
  // log call of other platforms does.
  System,
  // Standard output alone: the frame server's own lines ("VirtCamServer: ..."), which those
  // who run the application read there.
  Output,
};
void writeLog(LogTarget target, std::string_view line);

// writeLog(LogTarget::System, line).
void systemLog(const QString& line);

}  // namespace fw
