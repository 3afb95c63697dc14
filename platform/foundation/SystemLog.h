#pragma once

#include <QString>

namespace fw {

// The system log: one line to syslog(3) and the same line to standard error, as the desktop
// log call of other platforms does. There are no levels. A trailing newline in the text is
// not doubled. Safe to call from any thread.
void systemLog(const QString& line);

}  // namespace fw
