#include "platform/foundation/Preferences.h"

#include <QDir>
#include <QStandardPaths>

namespace fw {

namespace {

QString standardFilePath() {
  const QByteArray override = qgetenv("FRAMEWELL_CONFIG_DIR");
  if (!override.isEmpty()) {
    return QDir(QString::fromLocal8Bit(override)).filePath(QStringLiteral("Framewell.conf"));
  }
  // GenericConfigLocation honours XDG_CONFIG_HOME and falls back to ~/.config.
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return QDir(base).filePath(QStringLiteral("Framewell/Framewell.conf"));
}

}  // namespace

Preferences& Preferences::standard() {
  static Preferences store(standardFilePath());
  return store;
}

Preferences::Preferences(const QString& filePath)
    : settings_(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

void Preferences::registerDefaults(const QVariantMap& defaults) {
  for (auto it = defaults.begin(); it != defaults.end(); ++it) defaults_.insert(it.key(), it.value());
}

QVariant Preferences::object(const QString& key) const {
  if (settings_->contains(key)) return settings_->value(key);
  return defaults_.value(key);
}

bool Preferences::boolValue(const QString& key) const {
  const QVariant v = object(key);
  // The ini format hands back booleans as strings; QVariant reads "true"/"false" and numbers.
  return v.isValid() && v.toBool();
}

QString Preferences::stringValue(const QString& key) const { return object(key).toString(); }

bool Preferences::hasStoredValue(const QString& key) const { return settings_->contains(key); }

void Preferences::setValue(const QString& key, const QVariant& value) { settings_->setValue(key, value); }

void Preferences::removeValue(const QString& key) { settings_->remove(key); }

void Preferences::sync() { settings_->sync(); }

QString Preferences::filePath() const { return settings_->fileName(); }

}  // namespace fw
