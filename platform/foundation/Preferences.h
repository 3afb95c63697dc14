#pragma once

#include "platform/foundation/Expected.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace fw {

// The folder of Framewell's configuration files (the preferences, the camera's camera.conf):
// $FRAMEWELL_CONFIG_DIR when that variable is set, otherwise $XDG_CONFIG_HOME/Framewell
// (~/.config/Framewell when XDG_CONFIG_HOME is unset). Whether or not it exists.
QString configurationFolder();

// The user's preference store. Values the user has stored live in an ini file as QSettings
// writes it; registered defaults live only in memory, answer reads of keys that have no stored
// value and are never written. Defaults must be registered before the first read.
//
// Each change is written to the file as it is made. The file is never written through a
// symbolic link, and a file with lines the store cannot read back (which a rewrite would drop)
// is first copied aside ("Framewell.conf.bak", or ".bak.2" and on when taken). When a change
// cannot be written, it still answers reads until the store goes; status() tells why, and the
// first such failure of a store writes one line to the system log. Main thread only.
class Preferences {
 public:
  // The process-wide store: configurationFolder()/Framewell.conf.
  static Preferences& standard();

  // A store over the file `filePath`, read now; the file and its folder need not exist yet.
  explicit Preferences(const QString& filePath);

  void registerDefaults(const QVariantMap& defaults);

  // The stored value, else the registered default, else an invalid QVariant.
  QVariant object(const QString& key) const;
  bool boolValue(const QString& key) const;
  QString stringValue(const QString& key) const;
  bool hasStoredValue(const QString& key) const;

  // Stores or removes a value and writes the change out.
  void setValue(const QString& key, const QVariant& value);
  void removeValue(const QString& key);
  // Tries again to write the changes that could not be written so far.
  void sync();
  // The stored value of `key` is not of the kind it should be (`expected`, such as "true or
  // false") and the caller is about to replace it: says so in the system log, and the file is
  // copied aside before the next write, as a file with unreadable lines is.
  void reportDamagedValue(const QString& key, const QString& expected);
  // Whether every change so far reached the file; otherwise why the last write failed.
  Status status() const;
  // `listener` hears of the first change that cannot be written, once, with the reason (at once
  // when one has failed already); it replaces the listener set before.
  void setWriteFailureListener(std::function<void(const QString& reason)> listener);

  QString filePath() const { return filePath_; }

 private:
  void write();
  Status writePending();
  Status keepCopyOfUnreadableFile();

  QString filePath_;
  QVariantMap stored_;
  QVariantMap defaults_;
  // Changes not yet in the file: a value, or an invalid QVariant for a removal.
  QVariantMap pending_;
  // The file holds lines a rewrite would drop, or a damaged value; copied aside before the next
  // write, saying `copyReason_`.
  bool needsCopy_ = false;
  QString copyReason_;
  std::optional<Error> failure_;
  bool failureReported_ = false;
  std::function<void(const QString&)> failureListener_;
};

}  // namespace fw
