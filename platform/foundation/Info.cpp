/*
 * Loads the ini table into memory and answers lookups from it. locateInfoFile() chooses the path,
 * fromFile() fills the values and folders, and main() keeps the result for the life of the
 * process. An empty filePath_ marks a table that was not read. The service name alone has a
 * built-in fallback, chosen anew on each call.
 */
#include "platform/foundation/Info.h"

#include "platform/foundation/InfoTable.h"
#include "platform/foundation/Posix.h"
#include "platform/foundation/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace fw {

namespace {

// A path from the environment wins even if no such file exists. Without an application object the
// executable's folder is unknown, and the empty path leads to an empty table.
QString locateInfoFile() {
  const QByteArray override = qgetenv("FRAMEWELL_INFO_FILE");
  if (!override.isEmpty()) return QString::fromLocal8Bit(override);
  if (QCoreApplication::instance() == nullptr) return {};
  return QDir(QCoreApplication::applicationDirPath())
      .absoluteFilePath(QStringLiteral("../share/framewell/Info.ini"));
}

}  // namespace

QString Info::mainLocation() { return locateInfoFile(); }

const Info& Info::main() {
  // Initialised on the first call and never again, so unless the environment names the file, the
  // QCoreApplication must exist by then or the table stays empty.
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
  const std::optional<std::map<std::string, std::string>> table =
      readInfoTable(QFile::encodeName(file.absoluteFilePath()).toStdString());
  if (!table) return info;
  // Set only after a successful read, so a missing or unreadable file leaves both paths empty,
  // which main() and resourcePath() test for.
  info.filePath_ = file.absoluteFilePath();
  info.resourceDir_ = file.absolutePath();
  for (const auto& [key, value] : *table)
    info.values_.insert(QString::fromStdString(key), QString::fromStdString(value));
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
  // The dereference relies on the check having found the key.
  return hasValidPluginServiceName() ? *value(kPluginServiceNameKey) : builtInPluginServiceName();
}

QString Info::builtInPluginServiceName() { return QStringLiteral(FRAMEWELL_PLUGIN_SERVICE_NAME); }

QString Info::resourcePath(const QString& name) const {
  // Without this test an empty folder would make QDir resolve the name against the current
  // directory.
  if (resourceDir_.isEmpty()) return {};
  return QDir(resourceDir_).filePath(name);
}

}  // namespace fw
