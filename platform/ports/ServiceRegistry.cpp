/*
 * Turns a service name into a socket path and opens client connections to it. The name is checked
 * before it is joined to the folder, and the finished path is tried as a socket address before it
 * is handed out. Connecting uses the same path function without creating the folder, then checks
 * the peer's user before giving out the descriptor.
 */
#include "platform/ports/ServiceRegistry.h"

#include "platform/foundation/Posix.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>

namespace fw::ports {

Expected<std::string> servicesDirectory(bool create) {
  return posix::privateRuntimeFolder("services", create);
}

Expected<std::string> servicePath(const std::string& name, bool createDirectory) {
  if (!posix::isServiceName(name)) return Error{"invalid service name \"" + name + "\""};
  Expected<std::string> dir = servicesDirectory(createDirectory);
  if (!dir) return dir.error();
  std::string path = *dir + "/" + name;
  // Built only to learn early whether the path fits an address; callers build their own.
  if (Expected<posix::UnixAddress> address = posix::unixAddress(path); !address) return address.error();
  return path;
}

Expected<UniqueFd> connectToService(const std::string& name) {
  if (!posix::isServiceName(name)) return Error{"invalid service name \"" + name + "\""};
  const std::string noServer = "no server holds " + name;
  Expected<std::string> path = servicePath(name, false);
  if (!path) {
    // No services folder yet simply means that no server has ever run.
    struct stat st {};
    const std::string folder = posix::runtimeBase() + "/services";
    // Only a missing folder becomes the plain answer; one that exists but was refused keeps its
    // own error.
    if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) return Error{noServer};
    return path.error();
  }
  const Expected<posix::UnixAddress> address = posix::unixAddress(*path);
  if (!address) return address.error();
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return Error{posix::errnoText("socket")};
  int r;
  // Only an interrupting signal repeats the call; other failures leave errno for the checks below.
  do {
    r = ::connect(fd.get(), address->get(), address->length);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    // A non-blocking connect to a UNIX socket fails with EAGAIN when the backlog is full.
    if (errno == ENOENT || errno == ECONNREFUSED) return Error{noServer};
    return Error{posix::errnoText("cannot connect to " + *path)};
  }
  if (!posix::peerIsSameUser(fd.get())) return Error{"the holder of " + name + " runs as another user"};
  return fd;
}

}  // namespace fw::ports
