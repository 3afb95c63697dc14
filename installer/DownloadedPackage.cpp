/*
 * Finds the file that a browser has just saved by comparing the Downloads folder with a snapshot
 * taken before the download. DownloadsSnapshot::take stores a stamp for each name that could be
 * the package; downloadedPackagePath later lists such names again, resolves each inside the folder
 * and drops those whose stamp is the same. Both calls must get the same file name, and the
 * snapshot must come first, or the new file would count as old.
 */
#include "installer/DownloadedPackage.h"

#include "platform/foundation/SystemLog.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace fw {

namespace {

// The name gets joined to the folder path, where a slash could lead elsewhere, and a null
// character would cut the path short in system calls.
bool isPlainFileName(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// "name.pkg", "name(3).pkg" (Firefox) and "name (3).pkg" (Chromium).
QRegularExpression copiesOf(const QString& fileName) {
  // Only the last extension is split off: "Cam-1.2.pkg" gives the stem "Cam-1.2" and the suffix
  // ".pkg", so "Cam-1.2 (3).pkg" matches. A name without a dot has its number at the end.
  const QFileInfo parts(fileName);
  const QString suffix = parts.suffix().isEmpty() ? QString() : QLatin1Char('.') + parts.suffix();
  const QString stem = fileName.chopped(suffix.size());
  // Escaping keeps the dot in "1.2" from matching another character. Both values go into one arg()
  // call, because a second call would also replace a "%2" that is part of the stem.
  return QRegularExpression(QStringLiteral("^%1(?: ?\\(\\d{1,6}\\))?%2$")
                                .arg(QRegularExpression::escape(stem), QRegularExpression::escape(suffix)));
}

std::optional<posix::FileStamp> stampOfFile(const QString& path) {
  return posix::fileStamp(QFile::encodeName(path).toStdString());
}

void refuse(const QString& fileName, const QString& why) {
  systemLog(QStringLiteral("Not opening downloaded package \"%1\": %2").arg(fileName, why));
}

// The canonical path of `name` when it is a regular file inside `folder` (canonical itself);
// otherwise why it is not.
Expected<QString> insideFolder(const QString& folder, const QString& name) {
  // Empty also for a symbolic link whose target is missing.
  const QString path = QFileInfo(QDir(folder).filePath(name)).canonicalFilePath();
  if (path.isEmpty()) return Error{"no such file in the Downloads folder"};
  // With the slash, "/home/u/Downloads-old/a.pkg" does not pass as being inside
  // "/home/u/Downloads".
  const QString inside = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
  if (!path.startsWith(inside)) return Error{"it resolves to a place outside the Downloads folder"};
  if (!QFileInfo(path).isFile()) return Error{"not a regular file"};
  return path;
}

// The names in `downloadsDir` that could be the package `fileName` (a plain name): the name
// and its numbered copies.
QStringList packageNamesIn(const QString& downloadsDir, const QString& fileName) {
  const QRegularExpression copies = copiesOf(fileName);
  QStringList names;
  const QDir dir(downloadsDir);
  // Folders, hidden entries and broken links are listed too, so that the log can say why such an
  // entry was refused.
  for (const QString& name :
       dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
    if (copies.match(name).hasMatch()) names << name;
  return names;
}

}  // namespace

DownloadsSnapshot DownloadsSnapshot::take(const QString& downloadsDir, const QString& fileName) {
  DownloadsSnapshot snapshot;
  // The snapshot stays empty here; downloadedPackagePath refuses such a name itself.
  if (!isPlainFileName(fileName)) return snapshot;
  for (const QString& name : packageNamesIn(downloadsDir, fileName)) {
    if (const auto stamp = stampOfFile(QDir(downloadsDir).filePath(name)))
      snapshot.stamps_.insert(name, *stamp);
  }
  return snapshot;
}

std::optional<posix::FileStamp> DownloadsSnapshot::stampOf(const QString& name) const {
  const auto it = stamps_.constFind(name);
  if (it == stamps_.constEnd()) return std::nullopt;
  return *it;
}

std::optional<QString> downloadedPackagePath(const QString& downloadsDir, const QString& fileName,
                                             const DownloadsSnapshot& before) {
  if (!isPlainFileName(fileName)) {
    refuse(fileName, QStringLiteral("not a plain file name"));
    return std::nullopt;
  }
  // insideFolder compares path prefixes, so the folder must be resolved as the files are.
  const QString folder = QFileInfo(downloadsDir).canonicalFilePath();
  if (folder.isEmpty()) {
    refuse(fileName, QStringLiteral("the Downloads folder does not exist"));
    return std::nullopt;
  }
  struct Choice {
    QString path;
    std::int64_t changed = 0;
    bool appeared = false;
  };
  std::optional<Choice> best;
  std::string firstRefusal;
  bool unchanged = false;
  for (const QString& name : packageNamesIn(folder, fileName)) {
    const Expected<QString> inside = insideFolder(folder, name);
    if (!inside) {
      if (firstRefusal.empty()) firstRefusal = inside.error().message;
      continue;
    }
    const QString& path = *inside;
    const std::optional<posix::FileStamp> now = stampOfFile(path);
    // The file went away after it was listed.
    if (!now) continue;
    // Looked up by the listed name, which is the snapshot's key, not by the resolved path.
    const std::optional<posix::FileStamp> then = before.stampOf(name);
    // A name that was not there before has no stamp, and an empty optional never equals a filled
    // one, so it counts as new.
    if (then == now) {
      unchanged = true;
      continue;
    }
    // The later of the two times ranks the files: one modified at 100 and changed at 250 beats one
    // with 240 for both. On a tie the file listed first stays.
    const std::int64_t changed = std::max(now->modified, now->changed);
    if (!best || changed > best->changed) best = Choice{path, changed, !then.has_value()};
  }
  if (best) {
    systemLog(QStringLiteral("Opening downloaded package \"%1\": it %2 after the download started")
                  .arg(best->path, best->appeared ? QStringLiteral("appeared in the Downloads folder")
                                                  : QStringLiteral("changed")));
    return best->path;
  }
  // An unchanged file is the reason logged even when another candidate was refused; otherwise the
  // first refusal is given.
  if (unchanged) {
    refuse(fileName, QStringLiteral("it was in the Downloads folder before the download started and has not "
                                    "changed since"));
  } else {
    refuse(fileName, firstRefusal.empty() ? QStringLiteral("no such file in the Downloads folder")
                                          : QString::fromStdString(firstRefusal));
  }
  return std::nullopt;
}

}  // namespace fw
