#pragma once

// A listening service socket under a service name that a test drives by hand: it accepts
// camera connections and leaves reading and writing to the test, which speaks the wire form
// directly (tests/support/RawPeer.h).

#include "platform/foundation/UniqueFd.h"
#include "platform/ports/ServiceRegistry.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace fw::test {

class RawService {
 public:
  // Listens under `service` in this user's services folder (the test's isolated one). The
  // socket file stays when the service goes: a client then finds the name held by nobody.
  explicit RawService(const std::string& service) {
    const Expected<std::string> where = ports::servicePath(service, true);
    EXPECT_TRUE(where) << (where ? "" : where.error().message);
    const std::string path = where ? *where : std::string();
    listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_.get(), 64), 0);
  }

  // The next connection, waiting up to `timeout`; invalid when none came.
  UniqueFd accept(std::chrono::milliseconds timeout) {
    pollfd p{listener_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return {};
    return UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  UniqueFd listener_;
};

}  // namespace fw::test
