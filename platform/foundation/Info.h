#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace fw {

// The application's information table: an ini file installed with the application
// (share/framewell/Info.ini). $FRAMEWELL_INFO_FILE points the application at another file.
// The folder holding the file is also the application's resource folder.
//
// The file is read by readInfoTable() (InfoTable.h), as any ini reader reads it.
class Info {
 public:
  // Keys of the table.
  static inline const QString kBundleVersionKey = QStringLiteral("CFBundleVersion");
  static inline const QString kDownloadURLKey = QStringLiteral("OBSDownloadURL");
  static inline const QString kCompatibleCamerasURLKey = QStringLiteral("CompatibleCamerasURL");
  static inline const QString kPluginBundlePathKey = QStringLiteral("PluginBundlePath");
  static inline const QString kPluginServiceNameKey = QStringLiteral("PluginServiceName");

  // The table of this process, read once. Looks in $FRAMEWELL_INFO_FILE, then next to the
  // executable (<bin>/../share/framewell/Info.ini), which works both in the build tree and in
  // an installed prefix. A missing file gives an empty table. When the file holds no valid
  // plug-in service name, one line in the system log says that the built-in name is used.
  static const Info& main();
  // The file main() reads, whether or not it exists: for diagnostics when it is missing.
  static QString mainLocation();

  static Info fromFile(const QString& path);

  // objectForInfoDictionaryKey: the value, or nothing when the key is absent.
  std::optional<QString> value(const QString& key) const;

  QString bundleVersion() const { return value(kBundleVersionKey).value_or(QString()); }
  QString pluginBundlePath() const { return value(kPluginBundlePathKey).value_or(QString()); }

  // The service name under which the frame server and the camera plug-in meet: the table's
  // "PluginServiceName" when it is a valid name (1 to 100 of A-Z a-z 0-9 . _ -, not starting
  // with '.'), otherwise builtInPluginServiceName(), which both sides fall back to alike.
  QString pluginServiceName() const;
  // The name this build was configured with (FRAMEWELL_PLUGIN_SERVICE_NAME).
  static QString builtInPluginServiceName();
  // Whether pluginServiceName() is the table's own.
  bool hasValidPluginServiceName() const;

  // The folder the table was read from; resources ("Welcome.html", splash pictures,
  // translations) live there. Empty when no file was found.
  QString resourceDir() const { return resourceDir_; }
  QString filePath() const { return filePath_; }
  QString resourcePath(const QString& name) const;

 private:
  QMap<QString, QString> values_;
  QString filePath_;
  QString resourceDir_;
};

}  // namespace fw
