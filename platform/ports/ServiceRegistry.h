#pragma once

// Where services of this user live and how a client reaches one. Plain C++ without Qt, so that
// camera clients can use it.
//
// A service is a listening AF_UNIX stream socket at
//   $XDG_RUNTIME_DIR/framewell/services/<name>
// (or /tmp/framewell-<uid>/services/<name> without a usable XDG_RUNTIME_DIR), beside a lock file
// "<name>.lock" that the holder keeps locked (flock) for as long as it holds the name. Both
// folders are the user's own, mode 0700.

#include "platform/foundation/UniqueFd.h"

#include <string>

namespace fw::ports {

// A plain token: 1 to 100 characters of A-Z a-z 0-9 . _ -, not starting with '.'.
bool isValidServiceName(const std::string& name);

// The services folder; with `create`, makes it (mode 0700) where missing. Refuses a folder that
// is not a real directory owned by this user, and tightens its mode to 0700. Empty on failure,
// with the reason in `error`.
std::string servicesDirectory(bool create, std::string* error);

// The socket path of `name`; empty (with a reason) for an invalid name or folder.
std::string servicePath(const std::string& name, bool createDirectory, std::string* error);

// Connects to the service `name` with a non-blocking, close-on-exec stream socket and checks
// that its holder runs as this user. Invalid on failure, with the reason in `error`.
UniqueFd connectToService(const std::string& name, std::string* error);

// True when the peer of the connected socket `fd` runs as this process's user.
bool peerIsSameUser(int fd);

}  // namespace fw::ports
