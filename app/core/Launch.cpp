#include "app/core/Launch.h"

#include "platform/foundation/SystemLog.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace fw {

void registerApplicationDefaults(Preferences& preferences, const QString& bundleVersion) {
  preferences.registerDefaults({
      {kFirstRunKey, true},
      {kFirstRunVersionKey, bundleVersion},
      {kMirrorKey, true},
      {kStartCameraKey, true},
  });
}

bool storePreferences(Preferences& preferences, const QVariantMap& values) {
  for (auto it = values.begin(); it != values.end(); ++it) preferences.setValue(it.key(), it.value());
  preferences.sync();
  const QSettings file(preferences.filePath(), QSettings::IniFormat);
  bool stored = file.status() == QSettings::NoError;
  for (auto it = values.begin(); stored && it != values.end(); ++it) {
    // The ini format hands values back as text.
    stored = file.value(it.key()).toString() == it.value().toString();
  }
  static bool reported = false;
  if (!stored && !reported) {
    reported = true;
    systemLog(QStringLiteral("Framewell: cannot store the preferences in %1; changes last until quitting")
                  .arg(preferences.filePath()));
  }
  return stored;
}

bool firstRunCheck(Preferences& preferences, const QString& bundleVersion) {
  const bool firstRun = preferences.boolValue(kFirstRunKey);
  const QString storedVersion = preferences.stringValue(kFirstRunVersionKey);
  if (!firstRun && storedVersion == bundleVersion) return false;
  storePreferences(preferences, {{kFirstRunKey, false}, {kFirstRunVersionKey, bundleVersion}});
  return true;
}

bool pluginBundleCanBeOpened(const QString& bundlePath) {
  if (bundlePath.isEmpty()) return false;
  const QFileInfo bundle(bundlePath);
  if (!bundle.isDir()) return false;
  const QFileInfo manifest(QDir(bundlePath).filePath(QStringLiteral("manifest.ini")));
  return manifest.isFile() && manifest.isReadable();
}

QString statusText(const std::optional<QString>& viewError, std::uint64_t frameWidth,
                   std::uint64_t frameHeight, std::uint64_t fps) {
  if (viewError) return *viewError;
  if (frameWidth != 0 && frameHeight != 0) {
    return QStringLiteral("%1 x %2 : %3 FPS").arg(frameWidth).arg(frameHeight).arg(fps);
  }
  return QStringLiteral("--");
}

}  // namespace fw
