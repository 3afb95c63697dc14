#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

namespace fw {

// The user's preference store. Values the user has stored live in a QSettings file; registered
// defaults live only in memory, answer reads of keys that have no stored value and are never
// written. Defaults must be registered before the first read. Main thread only.
class Preferences {
 public:
  // The process-wide store: $FRAMEWELL_CONFIG_DIR/Framewell.conf when that variable is set,
  // otherwise $XDG_CONFIG_HOME/Framewell/Framewell.conf (~/.config when XDG_CONFIG_HOME is unset).
  static Preferences& standard();

  // A store over an explicit file; for tests and tools.
  explicit Preferences(const QString& filePath);

  void registerDefaults(const QVariantMap& defaults);
  const QVariantMap& registeredDefaults() const { return defaults_; }

  // The stored value, else the registered default, else an invalid QVariant.
  QVariant object(const QString& key) const;
  bool boolValue(const QString& key) const;
  QString stringValue(const QString& key) const;
  bool hasStoredValue(const QString& key) const;

  void setValue(const QString& key, const QVariant& value);
  void removeValue(const QString& key);
  // Writes pending changes to disk; QSettings also does this on its own.
  void sync();

  QString filePath() const;

 private:
  std::unique_ptr<QSettings> settings_;
  QVariantMap defaults_;
};

}  // namespace fw
