#pragma once

// Reading the sources folder one name at a time: validation of an entry's bytes, a look at one
// entry (is it ours, is its publisher alive, what does it say), and the removal of what dead
// publishers leave behind. Used by the directory's watch; the parser is a plain function over
// bytes.

#include "platform/foundation/Expected.h"
#include "platform/sharing/ServerDescription.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <utility>

namespace fw::sharing {

// The description in the bytes of entry "<fileId>.json". Fails with the reason when the entry
// is not well-formed UTF-8 JSON of a known version, its id is not a server id or differs from
// the file name, or a name is too long. The names in it are made fit to show
// (displayableName).
Expected<ServerDescription> parseSourceEntry(const QByteArray& bytes, const QString& fileId);

// A name from a publisher as it can be shown among other text: control characters (NUL, line
// breaks, tabs, C1 controls, line and paragraph separators) and explicit bidirectional
// embeddings, overrides and isolates become U+FFFD, and a name with right-to-left text is
// wrapped in a first-strong isolate (U+2068 ... U+2069), so that it can neither break a line
// nor reorder what stands around it. Other names come back unchanged.
QString displayableName(const QString& name);

// One version of a file: its identity, size and last change. A file renamed into place or
// rewritten has another version.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  qint64 size = 0;
  qint64 changedNs = 0;  // its last modification, CLOCK_REALTIME
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// What one look at "<id>.json" found.
struct EntryLook {
  enum class State {
    Missing,   // no such file (or a symbolic link, which is never followed)
    Refused,   // not a regular file of this user, or its bytes were refused: `reason`
    Unlocked,  // nobody holds its lock: its publisher is gone (or has not locked it yet)
    Live,      // a live publisher holds it
  };
  State state = State::Missing;
  FileVersion version;
  // Live, and of another version than the one known: what it says (or Refused instead).
  std::optional<ServerDescription> description;
  QString reason;
};

// Looks at "<id>.json" in the folder open as `folderFd`; the bytes are read and parsed only
// when the file is not of version `known`. `id` must be a server id.
EntryLook lookAtEntry(int folderFd, const QString& id, const std::optional<FileVersion>& known);

// The version of "<id>.sock" when it is a socket, or nothing. It stands for the publisher
// process that listens there: a publisher started anew binds a new socket.
std::optional<FileVersion> socketVersion(int folderFd, const QString& id);
// The same for the socket at `path`.
std::optional<FileVersion> socketVersionAt(const QByteArray& path);

// What became of a file left behind.
enum class Leftover {
  Gone,     // not there (any more), or not ours to judge
  Removed,  // provably dead and ours: removed
  Waiting,  // may still be in use, or too young to judge: look again later
};

// Removes "<id>.json" when it is still of `version` (a successor may have renamed its own entry
// into place meanwhile).
void removeStaleEntry(int folderFd, const QString& id, const FileVersion& version);

// `fileName` in `folder` (open as `folderFd`) is a socket without a live entry: removes it when
// it is a socket of this user on which a connection is refused, which only a socket whose
// listener is gone refuses.
Leftover removeDeadSocket(const QByteArray& folder, int folderFd, const QByteArray& fileName);

// A hidden draft (".ID.XXXXXX" entry or ".RANDOM.sock" socket): removed once it is older than
// `grace` and its writer is gone (its lock is free, or its socket refuses), since a live
// publisher renames its drafts into place at once.
Leftover removeAbandonedDraft(const QByteArray& folder, int folderFd, const QByteArray& fileName,
                              std::chrono::seconds grace);

// What dead publishers may have left, kept until each file is resolved: removed as dead, gone,
// or found to belong to a listed server. Not thread-safe.
class Leftovers {
 public:
  // `socketGrace`: how old a socket without an entry must be before it is judged.
  Leftovers(QByteArray folder, std::chrono::seconds socketGrace, std::chrono::seconds draftGrace)
      : folder_(std::move(folder)), socketGrace_(socketGrace), draftGrace_(draftGrace) {}

  // "<id>.sock" without a listed entry, or a hidden draft (a name starting with '.').
  void add(const QByteArray& fileName);
  // Looks at each once, in `folder` open as `folderFd`; `listed` tells whether the server with
  // a socket's id is listed now.
  void sweep(int folderFd, const std::function<bool(const QString& id)>& listed);

 private:
  QByteArray folder_;
  std::chrono::seconds socketGrace_;
  std::chrono::seconds draftGrace_;
  std::set<QByteArray> sockets_;
  std::set<QByteArray> drafts_;
};

struct ScannedEntry {
  QString id;
  ServerDescription description;
  qint64 changedNs = 0;
};

// The live, well-formed entries of `folder`, oldest first; nothing is removed. A plain reading
// for tools and for comparison, not the directory's way of watching.
QList<ScannedEntry> scanSourcesFolder(const QString& folder);

}  // namespace fw::sharing
