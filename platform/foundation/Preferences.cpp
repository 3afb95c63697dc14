#include "platform/foundation/Preferences.h"

#include "platform/foundation/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>

namespace fw {

QString configurationFolder() {
  const QByteArray override = qgetenv("FRAMEWELL_CONFIG_DIR");
  if (!override.isEmpty()) return QString::fromLocal8Bit(override);
  // GenericConfigLocation honours XDG_CONFIG_HOME and falls back to ~/.config.
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return QDir(base).filePath(QStringLiteral("Framewell"));
}

namespace {

// A line QSettings reads and writes back as it was, up to spacing and order: blank, a
// "[section]", or "key=value" with balanced quotes and no ';' outside them (which would start a
// comment). Comments are read but never written back, so they count as lost too.
bool survivesRewrite(QStringView line) {
  line = line.trimmed();
  if (line.isEmpty()) return true;
  if (line.startsWith(QLatin1Char('['))) return line.endsWith(QLatin1Char(']'));
  const qsizetype equals = line.indexOf(QLatin1Char('='));
  if (equals <= 0 || line.first(equals).trimmed().isEmpty()) return false;
  bool quoted = false;
  for (qsizetype i = equals + 1; i < line.size(); ++i) {
    const QChar c = line[i];
    if (c == QLatin1Char('\\')) {
      ++i;
    } else if (c == QLatin1Char('"')) {
      quoted = !quoted;
    } else if (c == QLatin1Char(';') && !quoted) {
      return false;
    }
  }
  return !quoted;
}

// Whether a rewrite of the file would lose nothing of it.
bool readsWhole(const QString& path) {
  // Nothing there, or nothing a rewrite could take the place of.
  if (!QFileInfo(path).isFile()) return true;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  const QString text = decoder.decode(file.readAll());
  if (decoder.hasError()) return false;
  for (const QStringView line : QStringView(text).split(QLatin1Char('\n')))
    if (!survivesRewrite(line)) return false;
  return QSettings(path, QSettings::IniFormat).status() == QSettings::NoError;
}

}  // namespace

Preferences& Preferences::standard() {
  static Preferences store(QDir(configurationFolder()).filePath(QStringLiteral("Framewell.conf")));
  return store;
}

Preferences::Preferences(const QString& filePath) : filePath_(filePath) {
  const QSettings file(filePath_, QSettings::IniFormat);
  for (const QString& key : file.allKeys()) stored_.insert(key, file.value(key));
  needsCopy_ = !readsWhole(filePath_);
}

void Preferences::registerDefaults(const QVariantMap& defaults) {
  for (auto it = defaults.begin(); it != defaults.end(); ++it) defaults_.insert(it.key(), it.value());
}

QVariant Preferences::object(const QString& key) const {
  const auto it = stored_.constFind(key);
  if (it != stored_.constEnd()) return *it;
  return defaults_.value(key);
}

bool Preferences::boolValue(const QString& key) const {
  const QVariant v = object(key);
  // The ini format hands back booleans as strings; QVariant reads "true"/"false" and numbers.
  return v.isValid() && v.toBool();
}

QString Preferences::stringValue(const QString& key) const { return object(key).toString(); }

bool Preferences::hasStoredValue(const QString& key) const { return stored_.contains(key); }

void Preferences::setValue(const QString& key, const QVariant& value) {
  stored_.insert(key, value);
  pending_.insert(key, value);
  write();
}

void Preferences::removeValue(const QString& key) {
  stored_.remove(key);
  pending_.insert(key, QVariant());
  write();
}

void Preferences::sync() { write(); }

void Preferences::reportDamagedValue(const QString& key, const QString& expected) {
  const QVariant value = stored_.value(key);
  const QString shown =
      value.typeId() == QMetaType::QStringList
          ? QStringLiteral("a list: %1").arg(value.toStringList().join(QStringLiteral(", ")))
          : QStringLiteral("\"%1\"").arg(value.toString());
  systemLog(QStringLiteral("Framewell: %1 in %2 is %3, not %4; it is replaced")
                .arg(key, filePath_, shown, expected));
  needsCopy_ = true;
  copyReason_ = QStringLiteral("had a damaged %1").arg(key);
}

Status Preferences::status() const {
  if (failure_) return *failure_;
  return {};
}

void Preferences::write() {
  if (pending_.isEmpty()) return;
  const Status written = writePending();
  if (written) {
    pending_.clear();
    failure_.reset();
    return;
  }
  failure_ = written.error();
  if (failureReported_) return;
  failureReported_ = true;
  systemLog(QStringLiteral("Framewell: cannot store the preferences in %1 (%2); changes last until quitting")
                .arg(filePath_, QString::fromStdString(written.error().message)));
  if (failureListener_) failureListener_(QString::fromStdString(written.error().message));
}

void Preferences::setWriteFailureListener(std::function<void(const QString& reason)> listener) {
  failureListener_ = std::move(listener);
  if (failureReported_ && failure_ && failureListener_)
    failureListener_(QString::fromStdString(failure_->message));
}

Status Preferences::writePending() {
  const QFileInfo file(filePath_);
  // A link may lead anywhere, such as to a file of another program that the rewrite would ruin.
  if (file.isSymLink()) {
    return Error{"it is a symbolic link to " + file.symLinkTarget().toStdString() +
                 ", which is not written through"};
  }
  if (needsCopy_) {
    if (Status copied = keepCopyOfUnreadableFile(); !copied) return copied;
    needsCopy_ = false;
  }
  QSettings settings(filePath_, QSettings::IniFormat);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it.value().isValid()) {
      settings.setValue(it.key(), it.value());
    } else {
      settings.remove(it.key());
    }
  }
  settings.sync();
  if (settings.status() != QSettings::NoError) return Error{"the file cannot be written"};
  // Read back: a full disk or a file in the way can leave the old text behind.
  const QSettings check(filePath_, QSettings::IniFormat);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    const bool stored = it.value().isValid() ? check.value(it.key()).toString() == it.value().toString()
                                             : !check.contains(it.key());
    if (!stored) return Error{"the file does not hold what was written"};
  }
  return {};
}

Status Preferences::keepCopyOfUnreadableFile() {
  QFile original(filePath_);
  if (!original.open(QIODevice::ReadOnly)) return Error{"the file cannot be read to keep a copy of it"};
  const QByteArray text = original.readAll();
  for (int n = 1; n <= 100; ++n) {
    const QString name = filePath_ + (n == 1 ? QStringLiteral(".bak") : QStringLiteral(".bak.%1").arg(n));
    // NewOnly: never over an earlier copy, and never through a link placed under that name.
    QFile copy(name);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      if (QFileInfo::exists(name) || QFileInfo(name).isSymLink()) continue;
      return Error{"no copy of its unreadable lines can be kept (" + copy.errorString().toStdString() + ")"};
    }
    if (copy.write(text) != text.size() || !copy.flush()) {
      copy.remove();
      return Error{"no copy of its unreadable lines can be kept (" + copy.errorString().toStdString() + ")"};
    }
    copy.close();
    systemLog(
        QStringLiteral("Framewell: %1 %2; kept a copy as %3 before writing it again")
            .arg(filePath_,
                 copyReason_.isEmpty() ? QStringLiteral("has lines that cannot be read back") : copyReason_,
                 name));
    copyReason_.clear();
    return {};
  }
  return Error{"no free name to keep a copy of its unreadable lines"};
}

}  // namespace fw
