#pragma once

// A server's two files in the sources folder, as a publisher makes and withdraws them: the
// listening socket ID.sock and the locked description ID.json (docs/frame-sharing.md,
// section 1). Free of Qt.

#include "platform/foundation/Expected.h"
#include "platform/foundation/UniqueFd.h"

#include <cstddef>
#include <string>

namespace fw::sharing {

// 2 * `bytes` hexadecimal digits from the kernel's random source: a server id, a draft's name.
std::string randomHex(std::size_t bytes);

// What an entry says besides its id.
struct EntryText {
  std::string name;
  std::string appName;
};

// Owns the listening socket and the entry's lock; destruction withdraws both files (only while
// they are still this publisher's) and closes them. Move-only.
class PublishedEntry {
 public:
  // In `folder` (the sources folder, open as openSourcesFolder() gives it; `folderPath` is its
  // path, for the paths this object reports): fails when a live publisher holds the id, then
  // listens on ID.sock (bound under a hidden name and renamed into place) and writes ID.json
  // (a hidden locked draft renamed into place), so that a reader that finds the entry can
  // connect. Every file is made and removed relative to `folder`, so they stay in the folder
  // that was opened whatever happens to its path meanwhile.
  // `id` is a server id (isServerId).
  static Expected<PublishedEntry> publish(UniqueFd folder, std::string folderPath, const std::string& id,
                                          const EntryText& text);

  PublishedEntry(PublishedEntry&&) noexcept = default;
  PublishedEntry& operator=(PublishedEntry&& other) noexcept;
  PublishedEntry(const PublishedEntry&) = delete;
  PublishedEntry& operator=(const PublishedEntry&) = delete;
  ~PublishedEntry();

  // Replaces the description with `text`, in one rename.
  Status rewrite(const EntryText& text);

  // The listening socket (non-blocking), owned by this object.
  int listener() const { return listener_.get(); }
  std::string entryPath() const { return folder_ + "/" + id_ + ".json"; }
  std::string socketPath() const { return folder_ + "/" + id_ + ".sock"; }

 private:
  PublishedEntry(UniqueFd folder, std::string folderPath, std::string id)
      : folderFd_(std::move(folder)), folder_(std::move(folderPath)), id_(std::move(id)) {}
  std::string entryName() const { return id_ + ".json"; }
  std::string socketName() const { return id_ + ".sock"; }
  Status listen();
  Status writeEntry(const EntryText& text);
  void withdraw();

  UniqueFd folderFd_;
  std::string folder_;
  std::string id_;
  UniqueFd listener_;
  UniqueFd lock_;  // the entry's open file; its flock tells readers that we are alive
};

}  // namespace fw::sharing
