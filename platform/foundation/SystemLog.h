#pragma once

#include <QString>

#include <functional>

namespace fw {

// The system log: one line to syslog(3) and the same line to standard error, as the desktop
// log call of other platforms does. There are no levels. A trailing newline in the text is
// not doubled. Safe to call from any thread.
void systemLog(const QString& line);

// Tests capture what goes to the log; an empty function restores the default. The sink sees the
// line without a trailing newline and replaces both outputs while it is set.
void setSystemLogSinkForTesting(std::function<void(const QString&)> sink);

}  // namespace fw
