#include "platform/foundation/Info.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace fw {

namespace {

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
  static const Info info = fromFile(locateInfoFile());
  return info;
}

Info Info::fromFile(const QString& path) {
  Info info;
  const QFileInfo file(path);
  if (path.isEmpty() || !file.isFile()) return info;
  info.filePath_ = file.absoluteFilePath();
  info.resourceDir_ = file.absolutePath();
  QSettings ini(info.filePath_, QSettings::IniFormat);
  ini.beginGroup(QStringLiteral("Info"));
  for (const QString& key : ini.childKeys()) info.values_.insert(key, ini.value(key));
  ini.endGroup();
  return info;
}

std::optional<QString> Info::value(const QString& key) const {
  const auto it = values_.constFind(key);
  if (it == values_.constEnd()) return std::nullopt;
  // QSettings splits unquoted values at commas into lists; join them back.
  if (it->typeId() == QMetaType::QStringList) return it->toStringList().join(QLatin1Char(','));
  return it->toString();
}

QString Info::resourcePath(const QString& name) const {
  if (resourceDir_.isEmpty()) return {};
  return QDir(resourceDir_).filePath(name);
}

}  // namespace fw
