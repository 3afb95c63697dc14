#pragma once

// Small pieces of POSIX that several layers need, written once: error texts, UNIX socket
// addresses, the peer's user, plain-token names and the private runtime folder. Free of Qt, so
// that command-line tools and the publisher library can use them.

#include "platform/foundation/Expected.h"
#include "platform/foundation/UniqueFd.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw::posix {

// "what: <strerror(err)>".
std::string errnoText(std::string_view what, int err = errno);

// An AF_UNIX address for a path, with the length to pass to bind() and connect().
struct UnixAddress {
  sockaddr_un address{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// Fails when `path` is empty, holds a NUL byte or does not fit sun_path with its terminator.
Expected<UnixAddress> unixAddress(std::string_view path);

// The user id of the process at the other end of a connected UNIX socket (SO_PEERCRED); nothing
// when the kernel does not tell.
std::optional<uid_t> peerUid(int fd);

// True when the peer of `fd` runs as this process's real user.
bool peerIsSameUser(int fd);

// A plain token: 1 to `maxLength` characters of A-Z a-z 0-9 . _ -, not starting with '.'. Safe
// as one component of a path.
bool isPlainToken(std::string_view text, std::size_t maxLength);

// The longest service name: the frame server and its cameras meet under a name of 1 to this many
// characters.
inline constexpr std::size_t kMaxServiceNameLength = 100;

// A service name: a plain token of 1 to kMaxServiceNameLength characters, safe as a file name.
inline bool isServiceName(std::string_view name) { return isPlainToken(name, kMaxServiceNameLength); }

// What tells one version of a file from another: its device and inode, its size, and its
// modification and status-change times in nanoseconds. A file replaced by another of the same
// name, or written to, gets another stamp.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file at `path`, symbolic links followed; nothing when it cannot be read.
std::optional<FileStamp> fileStamp(const std::string& path);

// Makes the folder `path` and every missing folder above it, each new one with `mode` (less the
// umask), as `mkdir -p` does. Succeeds when the folder exists already; fails, naming the level,
// when one cannot be made or something other than a folder is in the way.
Status makeFolders(const std::string& path, mode_t mode);

// Whether this process may make and remove files in the folder `path`; the reason when not.
Status canWriteInto(const std::string& path);

// Whether `path` is a file this process can open for reading ("cannot open PATH: No such file or
// directory", "PATH is a folder").
Status canReadFile(const std::string& path);

// A new descriptor of the same open file (close-on-exec), for a caller that must own one while
// another owner keeps the original; -1 with errno set on failure.
int duplicateDescriptor(int fd);

// The base of this user's private runtime folders: $XDG_RUNTIME_DIR/framewell when
// XDG_RUNTIME_DIR is set to an absolute path, else /tmp/framewell-<uid>.
std::string runtimeBase();

// Makes sure `path` is a private folder of this user and, with `create`, makes it (mode 0700)
// when it is missing. The one policy for every folder of ours: a symbolic link, something that
// is not a directory, or a directory of another user is refused; a directory of ours that group
// or others may use is made private again (mode 0700), since nobody else can have put it there.
// Without `create`, a missing folder fails with errno left at ENOENT.
Status preparePrivateFolder(const std::string& path, bool create);

// runtimeBase()/`name` (a plain token), both levels prepared with preparePrivateFolder(). With
// XDG_RUNTIME_DIR set, that folder itself must exist and be a directory. Gives the full path.
Expected<std::string> privateRuntimeFolder(std::string_view name, bool create);

// The same folder under the same policy, opened (O_DIRECTORY): each level is made where missing
// (with `create`) and then opened without following a link, relative to the level above, so
// that whoever swaps a level for a link or another folder meanwhile cannot make the caller
// work elsewhere. Files made relative to the descriptor stay in the folder that was checked.
Expected<UniqueFd> openPrivateRuntimeFolder(std::string_view name, bool create);

}  // namespace fw::posix
