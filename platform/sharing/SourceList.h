#pragma once

// The servers the directory's watch lists: every live entry with what it says, in the order in
// which they appeared, less those whose publisher a frame client found gone. Plain state over
// what the watch has seen, no files. Part of the directory's inside.

#include "platform/sharing/ServerDescription.h"
#include "platform/sharing/SourceEntry.h"

#include <QString>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace fw::sharing {

// Not thread-safe.
class SourceList {
 public:
  // The version of entry `id` last read (refused or not); nothing for an entry not known.
  std::optional<FileVersion> knownVersion(const QString& id) const;
  // True for a live entry that was not refused.
  bool describes(const QString& id) const;
  // Every known entry.
  std::vector<QString> ids() const;

  // A live entry of `version`: `description` when its file was read anew, nothing when it is the
  // known version. `socket` is its socket as it is now. Listed unless hidden or refused.
  void live(const QString& id, const FileVersion& version, std::optional<ServerDescription> description,
            const std::optional<FileVersion>& socket);
  // A live entry whose file of `version` was refused.
  void refused(const QString& id, const FileVersion& version);
  // An entry that is gone, or whose publisher is.
  void drop(const QString& id);
  // The publisher listening on `socket` (the socket of `id` now) is gone for the frame clients:
  // the entry is not listed while that socket stays. A new publisher's socket lists it again.
  void hide(const QString& id, const std::optional<FileVersion>& socket);
  void clear();

  // Entries listed between these two calls appear together: they are listed oldest first.
  void beginBatch();
  void endBatch();

  // True once after each change of list().
  bool takeChanged() { return std::exchange(changed_, false); }
  ServerDescriptionList list() const;

 private:
  struct Entry {
    FileVersion version;
    std::optional<ServerDescription> description;  // set unless refused
    std::optional<FileVersion> socket;             // of its publisher, when last looked at
    bool listed = false;
  };

  void show(const QString& id, Entry& e);
  void unlist(const QString& id, Entry& e);

  std::map<QString, Entry> entries_;
  QStringList order_;  // the listed ones, in the order in which they appeared
  std::map<QString, std::optional<FileVersion>> hidden_;
  std::optional<std::vector<std::pair<qint64, QString>>> batch_;
  bool changed_ = false;
};

}  // namespace fw::sharing
