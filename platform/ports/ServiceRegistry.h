#pragma once

// Where services of this user live and how a client reaches one. Plain C++ without Qt, so that
// camera clients can use it.
//
// A service is a listening AF_UNIX stream socket at
//   $XDG_RUNTIME_DIR/framewell/services/<name>
// (or /tmp/framewell-<uid>/services/<name> without a usable XDG_RUNTIME_DIR), beside a lock file
// "<name>.lock" that the holder keeps locked (flock) for as long as it holds the name. Both
// folders are the user's own, mode 0700 (posix::privateRuntimeFolder's policy).

#include "platform/foundation/Expected.h"
#include "platform/foundation/UniqueFd.h"

#include <string>

namespace fw::ports {

// The services folder; with `create`, makes it (mode 0700) where missing.
Expected<std::string> servicesDirectory(bool create);

// The socket path of `name`; fails for an invalid name, an unusable folder or a path too long
// for a socket address.
Expected<std::string> servicePath(const std::string& name, bool createDirectory);

// Connects to the service `name` with a non-blocking, close-on-exec stream socket and checks
// that its holder runs as this user. Fails with "no server holds <name>" when nobody serves it.
Expected<UniqueFd> connectToService(const std::string& name);

}  // namespace fw::ports
