/*
 * Reads the [Camera] group of an ini file into CameraSettings and merges edited settings back into
 * the file's text. Reading goes through QSettings and replaces each unusable value by its default.
 * Writing works on raw lines instead, so that comments, order and foreign keys survive:
 * writeCameraSettings() loads the old bytes, passes them through updatedCameraConfig() and
 * replaces the file in one step. cameraSettingsProblem() holds the rules for valid settings;
 * reading uses it to judge the label, but writing does not call it, so callers check first.
 */
#include "app/camera/CameraConfigFile.h"

#include "platform/foundation/Preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>

namespace fw {

namespace {

QString trConfig(const char* text) { return QCoreApplication::translate("CameraSettings", text); }

// Missing keys are added in this order. A new key also needs its own branch in valueOf(), which
// treats anything it does not name as the rate.
const char* const kKeys[] = {"output", "label", "width", "height", "rate"};

// "auto" alone, or a list of the camera's outputs, each once.
bool isOutput(const QString& text) {
  if (text == QStringLiteral("auto")) return true;
  // "v4l2,raw" passes; "v4l2,v4l2" fails as a repeat, and "auto,v4l2" fails because "auto" is
  // accepted only alone.
  const QStringList parts = text.split(QLatin1Char(','));
  for (const QString& part : parts)
    if ((part != QStringLiteral("v4l2") && part != QStringLiteral("pipewire") &&
         part != QStringLiteral("raw")) ||
        parts.count(part) > 1)
      return false;
  return !parts.isEmpty();
}

QString valueOf(const CameraSettings& s, const QByteArray& key) {
  if (key == "output") return s.output;
  if (key == "label") return s.label;
  if (key == "width") return QString::number(s.width);
  if (key == "height") return QString::number(s.height);
  return QString::number(s.rate);
}

// A value as an ini reader (QSettings, which the camera uses) reads it back unchanged: plain
// words stand as they are, anything else goes in double quotes.
QByteArray encodeValue(const QString& value) {
  // Words may be parted by single spaces: Desk Cam 2 stays bare, while a double space or a letter
  // such as ü brings on the quotes.
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.()+-]+( [A-Za-z0-9_.()+-]+)*$"));
  // A list of outputs is read back as a list and joined again, as the camera does.
  static const QRegularExpression outputs(QStringLiteral("^[a-z0-9]+(,[a-z0-9]+)+$"));
  if (plain.match(value).hasMatch() || outputs.match(value).hasMatch()) return value.toUtf8();
  QByteArray quoted = "\"";
  // Going byte by byte is sound in UTF-8, where the bytes of a longer character never equal a
  // quote or a backslash.
  for (const char c : value.toUtf8()) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

QByteArray sectionName(const QByteArray& line) {
  const QByteArray t = line.trimmed();
  // "[ Camera ]" gives "Camera". An empty result stands for no usable name, also for "[]" or a
  // bracket left open.
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return {};
  return t.mid(1, t.size() - 2).trimmed();
}

// The key a `key=value` line sets, or nothing for comments, blank lines and others.
QByteArray keyOf(const QByteArray& line) {
  const QByteArray t = line.trimmed();
  if (t.isEmpty() || t.front() == ';' || t.front() == '#') return {};
  // A line without "=" or with nothing before it, such as "=5", sets no key.
  const qsizetype eq = t.indexOf('=');
  return eq <= 0 ? QByteArray() : t.left(eq).trimmed();
}

}  // namespace

QString cameraConfigFilePath() { return QDir(configurationFolder()).filePath(QStringLiteral("camera.conf")); }

CameraSettings readCameraSettings(const QString& path) {
  CameraSettings result;
  if (!QFileInfo(path).isFile()) return result;
  QSettings file(path, QSettings::IniFormat);
  file.beginGroup(QStringLiteral("Camera"));
  auto text = [&](const QString& key) {
    const QVariant value = file.value(key);
    // A value with a comma comes back as a list.
    return (value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(','))
                                                     : value.toString())
        .trimmed();
  };
  // Holds valid defaults except for the label set below, so a problem found in it can only come
  // from the label.
  CameraSettings candidate = result;
  // Case and spaces are evened out first, so "V4L2, PipeWire" is taken as "v4l2,pipewire".
  const QString output = text(QStringLiteral("output")).toLower().remove(QLatin1Char(' '));
  // Kept as it is when the camera takes it, also a choice the dialog does not offer ("raw").
  if (output == QStringLiteral("pipewire,v4l2"))
    result.output = QStringLiteral("v4l2,pipewire");
  else if (isOutput(output))
    result.output = output;
  candidate.label = text(QStringLiteral("label"));
  if (!cameraSettingsProblem(candidate)) result.label = candidate.label;
  // Text that is no whole number and numbers out of range both give the fallback, so one bad key
  // does not spoil the others.
  auto number = [&](const QString& key, int low, int high, int fallback) {
    bool ok = false;
    const int n = text(key).toInt(&ok);
    return ok && n >= low && n <= high ? n : fallback;
  };
  result.width = number(QStringLiteral("width"), kCameraMinSide, kCameraMaxSide, result.width);
  result.height = number(QStringLiteral("height"), kCameraMinSide, kCameraMaxSide, result.height);
  // An odd width falls back to the default instead of being rounded: 641 reads as 1280, and the
  // height from the file stays.
  if (result.width % 2 != 0) result.width = CameraSettings().width;
  result.rate = number(QStringLiteral("rate"), 1, 240, result.rate);
  return result;
}

std::optional<QString> cameraSettingsProblem(const CameraSettings& s) {
  if (!isOutput(s.output)) return trConfig("Choose where the camera's pictures go.");
  if (s.width < kCameraMinSide || s.width > kCameraMaxSide || s.height < kCameraMinSide ||
      s.height > kCameraMaxSide)
    return trConfig("The width and height must be %1 to %2 pixels.").arg(kCameraMinSide).arg(kCameraMaxSide);
  if (s.width % 2 != 0) return trConfig("The width must be an even number of pixels.");
  if (s.rate < 1 || s.rate > 240) return trConfig("The camera sends 1 to 240 pictures per second.");
  // The limit counts UTF-8 bytes, not characters: sixteen ü make 32 bytes and are one too many.
  const QByteArray label = s.label.toUtf8();
  bool printable = !s.label.isEmpty() && s.label.trimmed() == s.label;
  for (const QChar c : s.label)
    if (c.category() == QChar::Other_Control || c == QLatin1Char('"') || c == QLatin1Char('\\') ||
        c == QLatin1Char(','))
      printable = false;
  if (!printable || label.size() > kCameraMaxLabelBytes)
    return trConfig("The device label must be 1 to %1 bytes of text without quotes, backslashes or commas.")
        .arg(kCameraMaxLabelBytes);
  return std::nullopt;
}

QByteArray updatedCameraConfig(const QByteArray& original, const CameraSettings& settings) {
  QList<QByteArray> lines = original.split('\n');
  const bool endedWithNewline = original.isEmpty() || original.endsWith('\n');
  // split() leaves an empty piece after a final newline, and also for an empty file; it is no line
  // of its own.
  if (endedWithNewline) lines.removeLast();
  QList<QByteArray> out;
  bool inCamera = false;
  bool sawCamera = false;
  QList<QByteArray> written;
  qsizetype groupEnd = -1;  // where the missing keys go: after the group's last setting
  auto line = [&](const QByteArray& key) { return key + '=' + encodeValue(valueOf(settings, key)); };
  for (const QByteArray& l : lines) {
    const QByteArray section = sectionName(l);
    // A line that opens with "[" but has no usable name still ends the [Camera] group.
    if (!section.isEmpty() || l.trimmed().startsWith('[')) {
      inCamera = section == "Camera";
      if (inCamera) {
        sawCamera = true;
        out.push_back(l);
        groupEnd = out.size();
        continue;
      }
    }
    if (inCamera) {
      const QByteArray key = keyOf(l);
      const bool ours = std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
      if (ours) {
        // `written` spans the whole file, so a repeat is dropped even when it stands in a second
        // [Camera] group.
        if (!written.contains(key)) {
          out.push_back(line(key));
          written.push_back(key);
        }
        groupEnd = out.size();
        continue;
      }
      // One more than the current size, because this line is only pushed below. Comments and blank
      // lines do not move the mark, so added keys land before the gap that precedes the next
      // group.
      if (!key.isEmpty()) groupEnd = out.size() + 1;
    }
    out.push_back(l);
  }
  QList<QByteArray> missing;
  for (const char* key : kKeys)
    if (!written.contains(key)) missing.push_back(line(key));
  if (!sawCamera) {
    // A blank line sets the new group off from text before it, unless there is one already.
    if (!out.isEmpty() && !out.back().trimmed().isEmpty()) out.push_back({});
    out.push_back("[Camera]");
    groupEnd = out.size();
  }
  // Adding i keeps the order of kKeys. With [Camera] and width=640 as the first two lines,
  // groupEnd is 2 and the four missing keys go in at 2 to 5.
  for (qsizetype i = 0; i < missing.size(); ++i) out.insert(groupEnd + i, missing[i]);
  QByteArray result = out.join('\n');
  // A file that ended without a newline stays so only when no line had to be added.
  if (endedWithNewline || !sawCamera || !missing.isEmpty()) result += '\n';
  return result;
}

Status writeCameraSettings(const QString& path, const CameraSettings& settings) {
  const QFileInfo info(path);
  if (!QDir().mkpath(info.absolutePath()))
    return Error{QStringLiteral("cannot make the folder %1").arg(info.absolutePath()).toStdString()};
  QByteArray original;
  if (info.exists()) {
    QFile file(path);
    // Stops here rather than going on with empty bytes, which would replace the file and lose
    // everything else in it.
    if (!file.open(QIODevice::ReadOnly))
      return Error{QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString()};
    original = file.readAll();
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    return Error{QStringLiteral("cannot write %1: %2").arg(path, file.errorString()).toStdString()};
  file.write(updatedCameraConfig(original, settings));
  if (!file.commit())
    return Error{QStringLiteral("cannot write %1: %2").arg(path, file.errorString()).toStdString()};
  return {};
}

}  // namespace fw
