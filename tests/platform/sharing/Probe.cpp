// Looks at another user's sources from the outside: started as an unprivileged user by the
// test, it reports what it can list and whether a publisher greets it.
// Usage: framewell-test-sharing-probe list | framewell-test-sharing-probe connect ID

#include "platform/foundation/UniqueFd.h"
#include "platform/sharing/Protocol.h"
#include "platform/sharing/SourceEntry.h"

#include <QCoreApplication>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  const std::string folder = fw::sharing::sourcesFolderPath();
  const std::string mode = argv[1];
  if (mode == "list") {
    std::printf("folder: %s\n", fw::sharing::prepareSourcesFolder(false) ? "usable" : "refused");
    const auto entries = fw::sharing::scanSourcesFolder(QString::fromStdString(folder));
    std::printf("entries: %lld\n", static_cast<long long>(entries.size()));
    return 0;
  }
  if (mode == "connect" && argc == 3) {
    const std::string path = folder + "/" + argv[2] + ".sock";
    fw::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      std::printf("connect: %s\n", errno == EACCES ? "denied" : std::strerror(errno));
      return 0;
    }
    pollfd p{fd.get(), POLLIN, 0};
    char byte = 0;
    if (poll(&p, 1, 3000) <= 0) {
      std::printf("connect: silent\n");
    } else {
      std::printf("connect: %s\n", recv(fd.get(), &byte, 1, 0) > 0 ? "greeted" : "closed");
    }
    return 0;
  }
  return 2;
}
