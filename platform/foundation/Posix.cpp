/*
 * Wraps system calls on sockets, files and folders so that failures come back as an Error text or
 * an empty optional. The larger part prepares private folders: the folder is made if asked, opened
 * without following a link, then checked for owner and mode through the open descriptor. This
 * sequence exists by path and relative to a parent descriptor, and the two runtime folder
 * functions apply it to the base first, then to the named folder inside it. No state is kept
 * between calls, but errno carries meaning after some failures.
 */
#include "platform/foundation/Posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/foundation/UniqueFd.h"

namespace fw::posix {

std::string errnoText(std::string_view what, int err) {
  std::string text(what);
  text += ": ";
  text += std::strerror(err);
  return text;
}

Expected<UnixAddress> unixAddress(std::string_view path) {
  UnixAddress result;
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    return Error{"not a socket path: \"" + std::string(path) + "\""};
  }
  // The extra 1 is the terminator: with the 108 bytes Linux gives sun_path, the longest path
  // accepted has 107.
  if (path.size() + 1 > sizeof result.address.sun_path) {
    return Error{"socket path too long: " + std::string(path)};
  }
  result.address.sun_family = AF_UNIX;
  std::memcpy(result.address.sun_path, path.data(), path.size());
  result.address.sun_path[path.size()] = '\0';
  // Counts only the bytes in use: where sun_path starts at offset 2, "/tmp/s" gives 2 + 6 + 1 = 9.
  result.length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return result;
}

std::optional<uid_t> peerUid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel writes back the size it filled in; any other size means cred is not a complete
  // answer.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  return cred.uid;
}

bool peerIsSameUser(int fd) {
  const std::optional<uid_t> uid = peerUid(fd);
  // An unknown peer counts as a different user.
  return uid && *uid == ::getuid();
}

bool isPlainToken(std::string_view text, std::size_t maxLength) {
  // Refusing a leading dot rules out "." and "..", and '/' is not among the characters accepted
  // below, so a token cannot lead out of its folder.
  if (text.empty() || text.size() > maxLength || text.front() == '.') return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<FileStamp> fileStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
  // 2000000005.
  const auto ns = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return FileStamp{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

Status makeFolders(const std::string& path, mode_t mode) {
  if (path.empty()) return Error{"no folder named"};
  // Each level from the top down; a level that exists must be a folder (or a link to one).
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string level = path.substr(0, end);
    // For "/a/b/" the levels are "/a", "/a/b" and "/a/b/"; the last ends in a slash and is
    // skipped, as its folder was handled just before. Doubled slashes are skipped the same way.
    if (!level.empty() && level.back() != '/') {
      struct stat st {};
      if (::stat(level.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return Error{level + " is not a folder"};
      } else if (::mkdir(level.c_str(), mode) != 0 && errno != EEXIST) {
        return Error{errnoText("cannot create " + level)};
      }
    }
    if (end == std::string::npos) return {};
  }
}

Status canWriteInto(const std::string& path) {
  // Adding or removing an entry needs search permission on the folder as well as write permission.
  // access() judges by the real user id, not the effective one.
  if (::access(path.c_str(), W_OK | X_OK) != 0) return Error{errnoText("cannot write into " + path)};
  return {};
}

Status canReadFile(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return Error{errnoText("cannot open " + path)};
  struct stat st {};
  // Opening a folder read-only succeeds, so the open alone does not prove that this is a file.
  if (::fstat(file.get(), &st) == 0 && S_ISDIR(st.st_mode)) return Error{path + " is a folder"};
  return {};
}

// The close-on-exec flag is set in the same call, leaving no moment in which another thread's fork
// and exec could inherit the copy.
int duplicateDescriptor(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

std::string runtimeBase() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An empty or relative value is ignored like an unset one.
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/framewell";
  return "/tmp/framewell-" + std::to_string(::getuid());
}

Status preparePrivateFolder(const std::string& path, bool create) {
  // An existing name is no failure here; the open and the checks below decide whether it is
  // acceptable.
  if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error{errnoText("cannot create " + path)};
  }
  // Opened without following a link, so that the checks and the chmod below concern the very
  // folder that was looked at, whatever happens to the name meanwhile.
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    const int err = errno;
    struct stat st {};
    // With O_DIRECTORY also set, a link may be reported as ENOTDIR instead of ELOOP. The lstat()
    // tells the two apart, so it has to come before the ENOTDIR test; err was saved because this
    // call can change errno.
    if (err == ELOOP || (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
      return Error{path + " is a symbolic link"};
    }
    if (err == ENOTDIR) return Error{path + " is not a folder"};
    Error error{errnoText(path, err)};
    errno = err;  // callers tell a missing folder from a broken one
    return error;
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return Error{errnoText(path)};
  if (st.st_uid != ::getuid()) return Error{path + " belongs to another user"};
  // Mode 0750 leaves 0050 after the mask and is reset to 0700; mode 0500 leaves 0 and is not
  // touched.
  if ((st.st_mode & 0077) != 0 && ::fchmod(dir.get(), 0700) != 0) {
    return Error{errnoText("cannot make " + path + " private")};
  }
  return {};
}

namespace {

// `name` in the folder open as `parent` (or a path, with AT_FDCWD), made when missing with
// `create`, opened without following a link and held to preparePrivateFolder's policy.
Expected<UniqueFd> openPrivateFolderAt(int parent, const std::string& name, const std::string& shown,
                                       bool create) {
  if (create && ::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error{errnoText("cannot create " + shown)};
  }
  // The name is looked up in the folder held open as `parent`, so renaming or replacing that
  // folder's path does not redirect the lookup.
  UniqueFd dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    const int err = errno;
    struct stat st {};
    if (err == ELOOP ||
        (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))) {
      return Error{shown + " is a symbolic link"};
    }
    if (err == ENOTDIR) return Error{shown + " is not a folder"};
    Error error{errnoText(shown, err)};
    errno = err;
    return error;
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return Error{errnoText(shown)};
  // Ownership comes before the mode change, so a process with the right to alter other users'
  // folders still leaves them alone.
  if (st.st_uid != ::getuid()) return Error{shown + " belongs to another user"};
  if ((st.st_mode & 0077) != 0 && ::fchmod(dir.get(), 0700) != 0) {
    return Error{errnoText("cannot make " + shown + " private")};
  }
  return dir;
}

// A folder of ours under the runtime base is named by a plain token, and a runtime folder the
// environment names must be a folder.
Status checkRuntimeFolderName(std::string_view name) {
  if (!isPlainToken(name, 255)) return Error{"not a folder name: \"" + std::string(name) + "\""};
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    struct stat st {};
    // Applies only when runtimeBase() would use the variable, by the same test. stat() follows
    // links, so a link to a folder passes.
    if (::stat(runtime, &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Error{"XDG_RUNTIME_DIR (" + std::string(runtime) + ") is not a folder"};
    }
  }
  return {};
}

}  // namespace

Expected<UniqueFd> openPrivateRuntimeFolder(std::string_view name, bool create) {
  if (Status usable = checkRuntimeFolderName(name); !usable) return usable.error();
  const std::string base = runtimeBase();
  // The base is an absolute path in both of its forms, so AT_FDCWD has no influence on where it is
  // found.
  Expected<UniqueFd> baseFd = openPrivateFolderAt(AT_FDCWD, base, base, create);
  if (!baseFd) return baseFd.error();
  return openPrivateFolderAt(baseFd->get(), std::string(name), base + "/" + std::string(name), create);
}

Expected<std::string> privateRuntimeFolder(std::string_view name, bool create) {
  if (Status usable = checkRuntimeFolderName(name); !usable) return usable.error();
  const std::string base = runtimeBase();
  // mkdir() makes a single level, so the base must be ready before the folder inside it.
  if (Status s = preparePrivateFolder(base, create); !s) return s.error();
  std::string folder = base + "/" + std::string(name);
  if (Status s = preparePrivateFolder(folder, create); !s) return s.error();
  return folder;
}

}  // namespace fw::posix
