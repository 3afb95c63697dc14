#include "platform/ports/ServiceRegistry.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fw::ports {

namespace {

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

std::string errnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// Makes `path` a directory of ours with mode 0700, or says why it cannot be used.
bool ensurePrivateDirectory(const std::string& path, bool create, std::string* error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT || !create) {
      const int err = errno;
      setError(error, errnoText(path, err));
      errno = err;  // callers tell a missing folder from a broken one
      return false;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      setError(error, errnoText("cannot create " + path, errno));
      return false;
    }
    if (::lstat(path.c_str(), &st) != 0) {
      setError(error, errnoText(path, errno));
      return false;
    }
  }
  if (!S_ISDIR(st.st_mode)) {
    setError(error, path + " is not a directory");
    return false;
  }
  if (st.st_uid != ::getuid()) {
    setError(error, path + " belongs to another user");
    return false;
  }
  if ((st.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
    setError(error, errnoText("cannot make " + path + " private", errno));
    return false;
  }
  return true;
}

}  // namespace

bool isValidServiceName(const std::string& name) {
  if (name.empty() || name.size() > 100 || name.front() == '.') return false;
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string servicesDirectory(bool create, std::string* error) {
  std::string base;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    base = runtime;
    struct stat st {};
    if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      setError(error, "XDG_RUNTIME_DIR (" + base + ") is not a directory");
      return {};
    }
    base += "/framewell";
  } else {
    base = "/tmp/framewell-" + std::to_string(::getuid());
  }
  if (!ensurePrivateDirectory(base, create, error)) return {};
  const std::string services = base + "/services";
  if (!ensurePrivateDirectory(services, create, error)) return {};
  return services;
}

std::string servicePath(const std::string& name, bool createDirectory, std::string* error) {
  if (!isValidServiceName(name)) {
    setError(error, "invalid service name \"" + name + "\"");
    return {};
  }
  const std::string dir = servicesDirectory(createDirectory, error);
  if (dir.empty()) return {};
  std::string path = dir + "/" + name;
  if (path.size() + 1 > sizeof(sockaddr_un{}.sun_path)) {
    setError(error, "service path too long: " + path);
    return {};
  }
  return path;
}

bool peerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == ::getuid();
}

UniqueFd connectToService(const std::string& name, std::string* error) {
  const std::string path = servicePath(name, false, error);
  if (path.empty()) {
    // No services folder yet simply means that no server has ever run.
    if (isValidServiceName(name) && errno == ENOENT) setError(error, "no server holds " + name);
    return {};
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) {
    setError(error, errnoText("socket", errno));
    return {};
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int r;
  do {
    r = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    // A non-blocking connect to a UNIX socket fails with EAGAIN when the backlog is full.
    setError(error, errno == ENOENT || errno == ECONNREFUSED ? "no server holds " + name
                                                             : errnoText("cannot connect to " + path, errno));
    return {};
  }
  if (!peerIsSameUser(fd.get())) {
    setError(error, "the holder of " + name + " runs as another user");
    return {};
  }
  return fd;
}

}  // namespace fw::ports
