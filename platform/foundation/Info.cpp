/*
 * Parses the [Info] section of an ini file into a key-to-text map and answers lookups from it.
 * Info::main() finds the path with locateInfoFile(), has fromFile() parse it once and keeps the
 * result for the life of the process. An unreadable file gives an empty table, and the lookups
 * then fall back: the service name to the built-in one, resource paths to an empty string.
 */
#include "platform/foundation/Info.h"

#include "platform/foundation/Posix.h"
#include "platform/foundation/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace fw {

namespace {

QString locateInfoFile() {
  const QByteArray override = qgetenv("FRAMEWELL_INFO_FILE");
  if (!override.isEmpty()) return QString::fromLocal8Bit(override);
  // Qt knows the executable's folder only once an application object exists. Without one the path
  // stays empty, and fromFile() turns that into an empty table.
  if (QCoreApplication::instance() == nullptr) return {};
  return QDir(QCoreApplication::applicationDirPath())
      .absoluteFilePath(QStringLiteral("../share/framewell/Info.ini"));
}

// A value as written after "=": quotes around the whole value are dropped, and inside them a
// backslash makes the quote or backslash after it plain.
QString unquoted(QStringView value) {
  // The size check keeps a lone quote, which is both the first and the last character, from
  // counting as a quoted value.
  if (value.size() < 2 || !value.startsWith(QLatin1Char('"')) || !value.endsWith(QLatin1Char('"')))
    return value.toString();
  const QStringView inner = value.sliced(1, value.size() - 2);
  QString out;
  out.reserve(inner.size());
  for (qsizetype i = 0; i < inner.size(); ++i) {
    // Inside the quotes a\"b becomes a"b, while a\n keeps its backslash because neither a quote
    // nor a backslash follows it.
    if (inner[i] == QLatin1Char('\\') && i + 1 < inner.size() &&
        (inner[i + 1] == QLatin1Char('"') || inner[i + 1] == QLatin1Char('\\')))
      ++i;
    out += inner[i];
  }
  return out;
}

}  // namespace

QString Info::mainLocation() { return locateInfoFile(); }

const Info& Info::main() {
  // The static is initialised on the first call only, so a later change to the file or the
  // environment has no effect on this table.
  static const Info info = [] {
    Info table = fromFile(locateInfoFile());
    // Only a table that was read and lacks the name is news; a missing table is reported where
    // the application starts.
    if (!table.filePath().isEmpty() && !table.hasValidPluginServiceName()) {
      const std::optional<QString> given = table.value(kPluginServiceNameKey);
      systemLog(QStringLiteral("Framewell: %1 in %2; the frame service and the camera use the built-in name "
                               "\"%3\"")
                    .arg(given ? QStringLiteral("invalid PluginServiceName \"%1\"").arg(*given)
                               : QStringLiteral("no PluginServiceName"),
                         table.filePath(), builtInPluginServiceName()));
    }
    return table;
  }();
  return info;
}

Info Info::fromFile(const QString& path) {
  Info info;
  const QFileInfo file(path);
  if (path.isEmpty() || !file.isFile()) return info;
  QFile input(file.absoluteFilePath());
  if (!input.open(QIODevice::ReadOnly)) return info;
  // Set before any line is parsed, so a file without an [Info] section still has a path; main()
  // relies on this to tell it from a missing file.
  info.filePath_ = file.absoluteFilePath();
  info.resourceDir_ = file.absolutePath();
  bool inInfo = false;
  for (const QString& raw : QString::fromUtf8(input.readAll()).split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      inInfo = QStringView(line).sliced(1, line.size() - 2).trimmed() == QLatin1String("Info");
      continue;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    // An equals sign at 0 means an empty key and -1 means none at all; both kinds of line are
    // skipped, as is everything outside [Info].
    if (!inInfo || equals <= 0) continue;
    const QString key = QStringView(line).first(equals).trimmed().toString();
    // A key given twice keeps its last value.
    if (!key.isEmpty()) info.values_.insert(key, unquoted(QStringView(line).sliced(equals + 1).trimmed()));
  }
  return info;
}

std::optional<QString> Info::value(const QString& key) const {
  const auto it = values_.constFind(key);
  if (it == values_.constEnd()) return std::nullopt;
  return *it;
}

bool Info::hasValidPluginServiceName() const {
  const std::optional<QString> name = value(kPluginServiceNameKey);
  return name && posix::isServiceName(name->toStdString());
}

QString Info::pluginServiceName() const {
  return hasValidPluginServiceName() ? *value(kPluginServiceNameKey) : builtInPluginServiceName();
}

QString Info::builtInPluginServiceName() { return QStringLiteral(FRAMEWELL_PLUGIN_SERVICE_NAME); }

QString Info::resourcePath(const QString& name) const {
  if (resourceDir_.isEmpty()) return {};
  return QDir(resourceDir_).filePath(name);
}

}  // namespace fw
