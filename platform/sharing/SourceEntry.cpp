/*
 * Turns the JSON entries of a sources folder into server descriptions and clears away what dead
 * publishers leave there. An entry is opened relative to the folder's descriptor, its lock tells
 * whether a publisher still runs, and only then are its bytes parsed and its names made fit to
 * show. The scan does this for a whole folder and removes nothing. Removal is separate: file names
 * are collected first, and each sweep tries them again until they are settled. Before an unlink,
 * inode and device are compared with those seen earlier, so that a file republished under the same
 * name stays.
 */
#include "platform/sharing/SourceEntry.h"

#include "platform/foundation/Clock.h"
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
  if (bytes.size() > qsizetype(kMaxEntryBytes)) return Error{"entry too large"};
  if (!isValidUtf8(std::string_view(bytes.constData(), size_t(bytes.size())))) {
    return Error{"entry is not UTF-8"};
  }
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject())
    return Error{"entry is not a JSON object"};
  const QJsonObject o = doc.object();
  // Later versions may add keys; a different version number means a different layout.
  if (!o.value(QLatin1String("version")).isDouble() ||
      o.value(QLatin1String("version")).toDouble() != double(kProtocolVersion)) {
    return Error{"entry of an unknown version"};
  }
  const QJsonValue id = o.value(QLatin1String("id"));
  // The id must repeat the file name, so two files cannot claim one server: abc.json has to hold
  // the id "abc".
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
    // An escaped surrogate without its partner ("\ud800") is text no UTF-8 can hold.
    if (!v.isString() || !v.toString().isValidUtf16() ||
        v.toString().toUtf8().size() > qsizetype(kMaxNameBytes)) {
      return Error{QStringLiteral("entry %1 is not a string of at most %2 bytes of UTF-8")
                       .arg(jsonKey)
                       .arg(kMaxNameBytes)
                       .toStdString()};
    }
    // The size limit applies to the name as sent; the shown form may be longer, since a one-byte
    // control character becomes U+FFFD, three bytes in UTF-8.
    d.insert(key, displayableName(v.toString()));
  }
  return d;
}

QString displayableName(const QString& name) {
  std::u32string shown;
  bool rightToLeft = false;
  // Works on whole code points, so a character outside the 16-bit range is judged once and not as
  // two surrogates.
  for (const char32_t u : name.toUcs4()) {
    const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
    const bool explicitBidi = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
    if (control || explicitBidi) {
      shown += char32_t{0xFFFD};
      continue;
    }
    const QChar::Direction d = QChar::direction(u);
    rightToLeft = rightToLeft || d == QChar::DirR || d == QChar::DirAL;
    shown += u;
  }
  // The isolate pair keeps right-to-left text from reordering the text around the name. The name
  // cannot close it early, because its own U+2066 to U+2069 were replaced above.
  if (rightToLeft) shown = char32_t{0x2068} + shown + char32_t{0x2069};
  return QString::fromUcs4(shown.data(), qsizetype(shown.size()));
}

namespace {

qint64 nanoseconds(const timespec& t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; }

// Size and time are included so that a rewrite in place shows as well as a replaced file.
FileVersion versionOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, qint64(st.st_size), nanoseconds(st.st_mtim)};
}

// Reads at most kMaxEntryBytes + 1 bytes so that an oversized entry is seen as such.
QByteArray readCapped(int fd) {
  QByteArray bytes;
  bytes.resize(qsizetype(kMaxEntryBytes) + 1);
  qsizetype got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  bytes.resize(got);
  return bytes;
}

// Unlinks `fileName` if it is still the file of `version`.
bool removeIfSame(int folderFd, const QByteArray& fileName, const FileVersion& version) {
  // Size and time are not compared: a file rewritten in place still counts as the same one. False
  // covers a missing file, a replaced one and a failed unlink.
  struct stat now {};
  if (::fstatat(folderFd, fileName.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (now.st_ino != version.inode || now.st_dev != version.device) return false;
  return ::unlinkat(folderFd, fileName.constData(), 0) == 0;
}

}  // namespace

EntryLook lookAtEntry(int folderFd, const QString& id, const std::optional<FileVersion>& known) {
  EntryLook look;
  const QByteArray fileName = QFile::encodeName(id) + ".json";
  // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a FIFO of this name from
  // blocking the caller.
  UniqueFd fd(::openat(folderFd, fileName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) return look;
  look.version = versionOf(st);
  if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    look.state = EntryLook::State::Refused;
    look.reason = QStringLiteral("not a regular file of this user");
    return look;
  }
  // A live publisher holds an exclusive lock on its entry for as long as it runs.
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
    // The probe's lock is shared, so several readers looking at once do not take each other for a
    // publisher. It ends when `fd` closes on return.
    look.state = EntryLook::State::Unlocked;
    return look;
  }
  // Only EWOULDBLOCK proves that someone holds the lock; after another error the state stays at
  // its default.
  if (errno != EWOULDBLOCK) return look;
  look.state = EntryLook::State::Live;
  // An unchanged entry is reported Live without a description and is not parsed again. The same
  // happens if `known` was refused earlier, so the caller has to remember that outcome.
  if (known && *known == look.version) return look;
  Expected<ServerDescription> parsed = parseSourceEntry(readCapped(fd.get()), id);
  if (!parsed) {
    look.state = EntryLook::State::Refused;
    look.reason = QString::fromStdString(parsed.error().message);
    return look;
  }
  look.description = std::move(*parsed);
  return look;
}

std::optional<FileVersion> socketVersion(int folderFd, const QString& id) {
  const QByteArray fileName = QFile::encodeName(id) + ".sock";
  struct stat st {};
  if (::fstatat(folderFd, fileName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode)) {
    return std::nullopt;
  }
  return versionOf(st);
}

std::optional<FileVersion> socketVersionAt(const QByteArray& path) {
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  return versionOf(st);
}

void removeStaleEntry(int folderFd, const QString& id, const FileVersion& version) {
  removeIfSame(folderFd, QFile::encodeName(id) + ".json", version);
}

// Gone means there is nothing more to do, not that the file was deleted: a foreign file, or a path
// that does not fit a socket address, ends here too. Waiting asks for another try. The folder's
// path is needed beside its descriptor because connect() takes a path.
Leftover removeDeadSocket(const QByteArray& folder, int folderFd, const QByteArray& fileName) {
  struct stat before {};
  if (::fstatat(folderFd, fileName.constData(), &before, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISSOCK(before.st_mode) || before.st_uid != ::getuid()) {
    return Leftover::Gone;
  }
  const Expected<posix::UnixAddress> address = posix::unixAddress((folder + '/' + fileName).toStdString());
  if (!address) return Leftover::Gone;
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!probe) return Leftover::Waiting;
  // A publisher renames its socket into place only once it listens, so a refused connection to
  // the same socket file means that its listener is gone.
  if (::connect(probe.get(), address->get(), address->length) == 0 || errno != ECONNREFUSED) {
    return Leftover::Waiting;
  }
  return removeIfSame(folderFd, fileName, versionOf(before)) ? Leftover::Removed : Leftover::Gone;
}

Leftover removeAbandonedDraft(const QByteArray& folder, int folderFd, const QByteArray& fileName,
                              std::chrono::seconds grace) {
  struct stat st {};
  if (::fstatat(folderFd, fileName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Leftover::Gone;
  // With a grace of 10 seconds, a draft changed 4 seconds ago waits. One dated in the future has a
  // negative age and waits too.
  if (realtimeNanoseconds() - versionOf(st).changedNs < std::chrono::nanoseconds(grace).count())
    return Leftover::Waiting;
  if (S_ISSOCK(st.st_mode)) return removeDeadSocket(folder, folderFd, fileName);
  UniqueFd fd(::openat(folderFd, fileName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // `st` is filled again from the opened file, so the version compared before the unlink belongs
  // to the file that gets locked.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid())
    return Leftover::Gone;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return Leftover::Waiting;
  return removeIfSame(folderFd, fileName, versionOf(st)) ? Leftover::Removed : Leftover::Gone;
}

// Names without a leading dot must end in ".sock", since sweep() cuts five characters off them to
// get the id.
void Leftovers::add(const QByteArray& fileName) {
  (fileName.startsWith('.') ? drafts_ : sockets_).insert(fileName);
}

void Leftovers::sweep(int folderFd, const std::function<bool(const QString& id)>& listed) {
  const qint64 now = realtimeNanoseconds();
  for (auto it = sockets_.begin(); it != sockets_.end();) {
    const QString id = QFile::decodeName(it->chopped(5));
    const std::optional<FileVersion> socket = socketVersion(folderFd, id);
    Leftover left = Leftover::Gone;
    // A listed server's socket is dropped from the set, so it must be added again once its entry
    // disappears.
    if (socket && !listed(id)) {
      // A publisher listens before it writes its entry, so a young socket without an entry is
      // normal.
      left = now - socket->changedNs < std::chrono::nanoseconds(socketGrace_).count()
                 ? Leftover::Waiting
                 : removeDeadSocket(folder_, folderFd, *it);
    }
    it = left == Leftover::Waiting ? std::next(it) : sockets_.erase(it);
  }
  for (auto it = drafts_.begin(); it != drafts_.end();) {
    const Leftover left = removeAbandonedDraft(folder_, folderFd, *it, draftGrace_);
    it = left == Leftover::Waiting ? std::next(it) : drafts_.erase(it);
  }
}

QList<ScannedEntry> scanSourcesFolder(const QString& folder) {
  QList<ScannedEntry> entries;
  UniqueFd folderFd(
      ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folderFd) return entries;
  // closedir() closes the descriptor it was given, hence the duplicate; `folderFd` is still needed
  // to open the entries.
  DIR* dir = ::fdopendir(::dup(folderFd.get()));
  if (dir == nullptr) return entries;
  while (const dirent* e = ::readdir(dir)) {
    const QByteArray fileName(e->d_name);
    if (fileName.startsWith('.') || !fileName.endsWith(".json")) continue;
    const QString id = QFile::decodeName(fileName.left(fileName.size() - 5));
    if (!isServerId(id.toStdString())) continue;
    // With no known version, each live entry is parsed; refused and unlocked ones come back
    // without a description and are skipped.
    EntryLook look = lookAtEntry(folderFd.get(), id, std::nullopt);
    if (look.description) entries.append({id, std::move(*look.description), look.version.changedNs});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(), [](const ScannedEntry& a, const ScannedEntry& b) {
    // Oldest change first; the id settles equal times, so the order does not depend on readdir().
    return a.changedNs != b.changedNs ? a.changedNs < b.changedNs : a.id < b.id;
  });
  return entries;
}

}  // namespace fw::sharing
