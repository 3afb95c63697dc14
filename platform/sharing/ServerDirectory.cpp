#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/sharing/Protocol.h"
#include "platform/sharing/SourceEntry.h"
#include "platform/sharing/Syphon.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace fw {

namespace sharing {

std::optional<ServerDescription> parseSourceEntry(const QByteArray& bytes, const QString& fileId,
                                                  QString* error) {
  if (bytes.size() > qsizetype(kMaxEntryBytes)) {
    *error = QStringLiteral("entry too large");
    return std::nullopt;
  }
  if (!isValidUtf8(std::string_view(bytes.constData(), size_t(bytes.size())))) {
    *error = QStringLiteral("entry is not UTF-8");
    return std::nullopt;
  }
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
    *error = QStringLiteral("entry is not a JSON object");
    return std::nullopt;
  }
  const QJsonObject o = doc.object();
  // Later versions may add keys; a different version number means a different layout.
  if (!o.value(QLatin1String("version")).isDouble() ||
      o.value(QLatin1String("version")).toDouble() != double(kProtocolVersion)) {
    *error = QStringLiteral("entry of an unknown version");
    return std::nullopt;
  }
  const QJsonValue id = o.value(QLatin1String("id"));
  if (!id.isString() || !isPlainToken(id.toString().toStdString()) || id.toString() != fileId) {
    *error = QStringLiteral("entry id is not a plain token matching its file name");
    return std::nullopt;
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
      *error = QStringLiteral("entry %1 is not a string of at most %2 bytes").arg(jsonKey).arg(kMaxNameBytes);
      return std::nullopt;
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
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (size_t(path.size()) >= sizeof(address.sun_path)) return;
  std::memcpy(address.sun_path, path.constData(), size_t(path.size()) + 1);
  UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!probe || connect(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ||
      errno != ECONNREFUSED) {
    return;
  }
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
    if (!isPlainToken(std::string_view(idBytes.constData(), size_t(idBytes.size())))) {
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
    QString error;
    auto description = parseSourceEntry(readCapped(fd.get()), id, &error);
    if (!description) {
      result.refused.append({version, error});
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

}  // namespace sharing

namespace {

// How often entries are checked for publishers that died without removing them. inotify reports
// entries that appear or are removed at once; a killed publisher only drops its lock.
constexpr int kLivenessIntervalMs = 250;

class LocalServerDirectory final : public SyphonServerDirectory {
 public:
  LocalServerDirectory() : folder_(QString::fromStdString(sharing::sourcesFolderPath())) {
    if (const std::string reason = sharing::prepareSourcesFolder(folder_.toStdString()); !reason.empty()) {
      systemLog(QStringLiteral("Frame sharing: not listing sources: %1").arg(QString::fromStdString(reason)));
      usable_ = false;
      return;
    }
    inotify_ = UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (inotify_ && inotify_add_watch(inotify_.get(), QFile::encodeName(folder_).constData(),
                                      IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE |
                                          IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) >= 0) {
      notifier_ = new QSocketNotifier(inotify_.get(), QSocketNotifier::Read, this);
      connect(notifier_, &QSocketNotifier::activated, this, [this] {
        drainInotify();
        rescan();
      });
    } else {
      systemLog(QStringLiteral("Frame sharing: cannot watch %1; checking it periodically").arg(folder_));
    }
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] { rescan(); });
    timer->start(kLivenessIntervalMs);
    rescan();
  }

  void rescan() {
    if (!usable_) return;
    if (const std::string reason = sharing::checkSourcesFolder(folder_.toStdString()); !reason.empty()) {
      report(QStringLiteral("folder"),
             QStringLiteral("Frame sharing: not listing sources: %1").arg(QString::fromStdString(reason)));
      update({});
      return;
    }
    // Should the folder become unusable once more, say so again.
    reported_.remove(QStringLiteral("folder"));
    const sharing::ScanResult scan = sharing::scanSourcesFolder(folder_, true);
    for (const auto& [key, reason] : scan.refused) {
      report(key, QStringLiteral("Frame sharing: ignoring source entry %1: %2")
                      .arg(key.section(QLatin1Char(':'), 0, 0), reason));
    }
    // Servers keep their place in the list; new ones follow in the order they appeared.
    QList<sharing::ScannedEntry> ordered;
    for (const QString& id : order_) {
      for (const auto& e : scan.entries) {
        if (e.id == id) ordered.append(e);
      }
    }
    for (const auto& e : scan.entries) {
      if (!order_.contains(e.id)) ordered.append(e);
    }
    update(ordered);
  }

 private:
  void update(const QList<sharing::ScannedEntry>& entries) {
    ServerDescriptionList list;
    QStringList order;
    for (const auto& e : entries) {
      list.append(e.description);
      order.append(e.id);
    }
    order_ = order;
    setServers(list);
  }

  // Each refused entry (in each of its versions) is reported once.
  void report(const QString& key, const QString& line) {
    if (reported_.contains(key)) return;
    if (reported_.size() > 1000) reported_.clear();
    reported_.insert(key);
    systemLog(line);
  }

  void drainInotify() {
    char buffer[4096];
    while (read(inotify_.get(), buffer, sizeof(buffer)) > 0) {
    }
  }

  QString folder_;
  bool usable_ = true;
  UniqueFd inotify_;
  QSocketNotifier* notifier_ = nullptr;
  QStringList order_;
  QSet<QString> reported_;
};

}  // namespace

SyphonServerDirectory& SyphonServerDirectory::sharedDirectory() {
  // Never destroyed: it lives as long as the process, like the publishers it watches.
  static LocalServerDirectory* directory = new LocalServerDirectory();
  return *directory;
}

ServerDescriptionList SyphonServerDirectory::servers() const { return servers_; }

void SyphonServerDirectory::setServers(const ServerDescriptionList& servers) {
  if (servers == servers_) return;
  servers_ = servers;
  emit serversChanged();
}

}  // namespace fw
