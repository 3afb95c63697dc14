#include "app/core/Launch.h"

#include "platform/foundation/Posix.h"
#include "platform/foundation/SystemLog.h"

#include <QDir>
#include <QFileInfo>

namespace fw {

void registerApplicationDefaults(Preferences& preferences, const QString& bundleVersion) {
  preferences.registerDefaults({
      {kFirstRunKey, true},
      {kFirstRunVersionKey, bundleVersion},
      {kMirrorKey, true},
      {kStartCameraKey, true},
      {kKeepCameraOnKey, false},
  });
}

namespace {

// The ini file hands everything back as text, a list as a list: what the store itself writes for
// a flag is "true" or "false", and a version is one piece of text.
bool isStoredFlag(const QVariant& value) {
  if (value.typeId() == QMetaType::Bool) return true;
  if (value.typeId() != QMetaType::QString) return false;
  const QString text = value.toString();
  return text == QLatin1String("true") || text == QLatin1String("false");
}

}  // namespace

bool firstRunCheck(Preferences& preferences, const QString& bundleVersion) {
  // A value of the wrong kind is read as it reads and replaced, but not silently.
  const bool damagedFlag =
      preferences.hasStoredValue(kFirstRunKey) && !isStoredFlag(preferences.object(kFirstRunKey));
  if (damagedFlag) preferences.reportDamagedValue(kFirstRunKey, QStringLiteral("true or false"));
  if (preferences.hasStoredValue(kFirstRunVersionKey) &&
      preferences.object(kFirstRunVersionKey).typeId() != QMetaType::QString)
    preferences.reportDamagedValue(kFirstRunVersionKey, QStringLiteral("a version"));
  const bool firstRun = preferences.boolValue(kFirstRunKey);
  const QString storedVersion = preferences.stringValue(kFirstRunVersionKey);
  if (!firstRun && storedVersion == bundleVersion) {
    if (damagedFlag) preferences.setValue(kFirstRunKey, false);
    return false;
  }
  // Stored before the help opens; a store that cannot be written says so in the log itself.
  preferences.setValue(kFirstRunKey, false);
  preferences.setValue(kFirstRunVersionKey, bundleVersion);
  return true;
}

void prepareShaderCacheFolder(const QByteArray& mesaShaderCacheDir) {
  if (mesaShaderCacheDir.isEmpty()) return;
  const std::string path = mesaShaderCacheDir.toStdString();
  Status ready = posix::makeFolders(path, 0700);
  // Tried only when the folders exist, so ready keeps the first failure and the log line names
  // that one.
  if (ready) ready = posix::canWriteInto(path);
  if (ready) return;
  systemLog(QStringLiteral("Framewell: no shader cache in MESA_SHADER_CACHE_DIR (%1); Mesa compiles every "
                           "shader anew each time the view prepares its GL objects")
                .arg(QString::fromStdString(ready.error().message)));
}

// The empty path is refused first, because QDir takes an empty path as the current folder.
bool pluginBundleCanBeOpened(const QString& bundlePath) {
  if (bundlePath.isEmpty()) return false;
  const QFileInfo bundle(bundlePath);
  if (!bundle.isDir()) return false;
  const QFileInfo manifest(QDir(bundlePath).filePath(QStringLiteral("manifest.ini")));
  return manifest.isFile() && manifest.isReadable();
}

QString statusText(const std::optional<QString>& viewError, std::uint64_t frameWidth,
                   std::uint64_t frameHeight, std::uint64_t fps) {
  // An error hides the frame size even while frames still arrive.
  if (viewError) return *viewError;
  if (frameWidth != 0 && frameHeight != 0) {
    return QStringLiteral("%1 x %2 : %3 FPS").arg(frameWidth).arg(frameHeight).arg(fps);
  }
  return QStringLiteral("--");
}

}  // namespace fw
