/*
 * Writes a diagnostic line either to standard output or to both syslog and standard error, one
 * writer at a time and flushed at once. systemLog() takes the second route after converting to
 * UTF-8.
 */
#include "platform/foundation/SystemLog.h"

#include <syslog.h>

#include <cstdio>
#include <mutex>

namespace fw {

void writeLog(LogTarget target, std::string_view line) {
  while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  static std::mutex writing;
  std::lock_guard lock(writing);
  // A string_view need not end in a zero byte, so its length goes along as the int precision, cut
  // at 1,048,576 bytes.
  const int length = static_cast<int>(std::min<std::size_t>(line.size(), 1u << 20));
  if (target == LogTarget::Output) {
    std::fprintf(stdout, "%.*s\n", length, line.data());
    std::fflush(stdout);
    return;
  }
  static std::once_flag opened;
  std::call_once(opened, [] { openlog("framewell", LOG_PID, LOG_USER); });
  // The text is data, never a format.
  syslog(LOG_NOTICE, "%.*s", length, line.data());
  std::fprintf(stderr, "%.*s\n", length, line.data());
  std::fflush(stderr);
}

void systemLog(const QString& line) {
  const QByteArray bytes = line.toUtf8();
  writeLog(LogTarget::System, std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

}  // namespace fw
