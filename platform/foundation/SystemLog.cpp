/*
 * Strips trailing newlines, converts the line to UTF-8 once and sends those bytes to syslog and
 * standard error; the first call opens the syslog connection for the process.
 */
#include "platform/foundation/SystemLog.h"

#include <syslog.h>

#include <cstdio>
#include <mutex>

namespace fw {

void systemLog(const QString& line) {
  QString text = line;
  while (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  static std::once_flag opened;
  std::call_once(opened, [] { openlog("framewell", LOG_PID, LOG_USER); });
  const QByteArray bytes = text.toUtf8();
  // The text is data, never a format.
  syslog(LOG_NOTICE, "%s", bytes.constData());
  std::fprintf(stderr, "%s\n", bytes.constData());
  std::fflush(stderr);
}

}  // namespace fw
