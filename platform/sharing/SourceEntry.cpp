#include "platform/sharing/SourceEntry.h"

#include "platform/foundation/Posix.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/sharing/Protocol.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace fw::sharing {

Expected<ServerDescription> parseSourceEntry(const QByteArray& bytes, const QString& fileId) {
  if (bytes.size() > qsizetype(kMaxEntryBytes)) {
    return Error{"entry too large"};
  }
  if (!isValidUtf8(std::string_view(bytes.constData(), size_t(bytes.size())))) {
    return Error{"entry is not UTF-8"};
  }
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
    return Error{"entry is not a JSON object"};
  }
  const QJsonObject o = doc.object();
  // Later versions may add keys; a different version number means a different layout.
  if (!o.value(QLatin1String("version")).isDouble() ||
      o.value(QLatin1String("version")).toDouble() != double(kProtocolVersion)) {
    return Error{"entry of an unknown version"};
  }
  const QJsonValue id = o.value(QLatin1String("id"));
  if (!id.isString() || !isServerId(id.toString().toStdString()) || id.toString() != fileId) {
    return Error{"entry id is not a plain token matching its file name"};
  }
  ServerDescription d;
  d.insert(SyphonServerDescriptionUUIDKey, id.toString());
  const std::pair<QLatin1String, QString> names[] = {
      {QLatin1String("name"), SyphonServerDescriptionNameKey},
      {QLatin1String("appName"), SyphonServerDescriptionAppNameKey}};
  for (const auto& [jsonKey, key] : names) {
    const QJsonValue v = o.value(jsonKey);
    if (v.isUndefined() || v.isNull()) continue;
    if (!v.isString() || v.toString().toUtf8().size() > qsizetype(kMaxNameBytes)) {
      return Error{QStringLiteral("entry %1 is not a string of at most %2 bytes")
                       .arg(jsonKey)
                       .arg(kMaxNameBytes)
                       .toStdString()};
    }
    d.insert(key, v.toString());
  }
  return d;
}

namespace {

// Reads at most kMaxEntryBytes + 1 bytes so that an oversized entry is seen as such.
QByteArray readCapped(int fd) {
  QByteArray bytes;
  bytes.resize(qsizetype(kMaxEntryBytes) + 1);
  qsizetype got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + got, size_t(bytes.size() - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  bytes.resize(got);
  return bytes;
}

void removeIfSame(const QByteArray& path, const struct stat& st) {
  struct stat now {};
  if (lstat(path.constData(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev) {
    unlink(path.constData());
  }
}

// Removes the socket at `path` if nothing listens on it. A publisher renames its socket into
// place only once it listens, so a refused connection to the same socket file means it is dead.
void removeDeadSocket(const QByteArray& path) {
  struct stat before {};
  if (lstat(path.constData(), &before) != 0 || !S_ISSOCK(before.st_mode)) return;
  const Expected<posix::UnixAddress> address = posix::unixAddress(path.toStdString());
  if (!address) return;
  UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!probe || connect(probe.get(), address->get(), address->length) == 0 || errno != ECONNREFUSED) return;
  removeIfSame(path, before);
}

// A publisher writes its entry into a hidden file that it locks and then renames into place, and
// it listens on a hidden socket before renaming that. One that died in between leaves the draft
// behind; give a live one time to finish.
void removeAbandonedDraft(const QByteArray& folder, int dirFd, const QByteArray& fileName) {
  constexpr qint64 kDraftGraceSeconds = 10;
  struct stat st {};
  if (fstatat(dirFd, fileName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (time(nullptr) - st.st_mtim.tv_sec < kDraftGraceSeconds) return;
  if (S_ISSOCK(st.st_mode)) {
    removeDeadSocket(folder + '/' + fileName);
    return;
  }
  UniqueFd fd(openat(dirFd, fileName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  removeIfSame(folder + '/' + fileName, st);
}

}  // namespace

ScanResult scanSourcesFolder(const QString& folder, bool removeStale) {
  ScanResult result;
  const QByteArray folderBytes = QFile::encodeName(folder);
  UniqueFd dirFd(open(folderBytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dirFd) return result;
  DIR* dir = fdopendir(dup(dirFd.get()));
  if (dir == nullptr) return result;
  while (dirent* e = readdir(dir)) {
    const QByteArray fileName(e->d_name);
    if (removeStale && fileName.startsWith('.') && fileName != "." && fileName != "..") {
      removeAbandonedDraft(folderBytes, dirFd.get(), fileName);
      continue;
    }
    if (fileName.startsWith('.') || !fileName.endsWith(".json")) continue;
    const QByteArray idBytes = fileName.left(fileName.size() - 5);
    const QString id = QString::fromUtf8(idBytes);
    const QByteArray path = folderBytes + '/' + fileName;
    const QString key = QString::fromUtf8(fileName.toPercentEncoding());
    if (!isServerId(std::string_view(idBytes.constData(), size_t(idBytes.size())))) {
      result.refused.append({key, QStringLiteral("its file name is not a plain token")});
      continue;
    }
    UniqueFd fd(openat(dirFd.get(), fileName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) continue;  // vanished meanwhile, or a symbolic link
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) continue;
    const QString version = QStringLiteral("%1:%2:%3")
                                .arg(key)
                                .arg(st.st_ino)
                                .arg(qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    if (!S_ISREG(st.st_mode) || st.st_uid != getuid()) {
      result.refused.append({version, QStringLiteral("not a regular file of this user")});
      continue;
    }
    // A live publisher holds an exclusive lock on its entry for as long as it runs.
    if (flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
      if (removeStale) {
        removeIfSame(path, st);
        removeDeadSocket(folderBytes + '/' + idBytes + ".sock");
      }
      continue;
    }
    if (errno != EWOULDBLOCK) continue;
    const Expected<ServerDescription> description = parseSourceEntry(readCapped(fd.get()), id);
    if (!description) {
      result.refused.append({version, QString::fromStdString(description.error().message)});
      continue;
    }
    result.entries.append({id, *description, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
  }
  closedir(dir);
  std::sort(result.entries.begin(), result.entries.end(), [](const ScannedEntry& a, const ScannedEntry& b) {
    return a.modified != b.modified ? a.modified < b.modified : a.id < b.id;
  });
  return result;
}

}  // namespace fw::sharing
