/*
 * Serves canned replies over loopback sockets. One thread accepts connections and starts a further
 * thread for each, which reads a request head, looks its target up in the route table, sends the
 * reply and closes the socket. The mutex guards the routes and hit counts, which tests use while
 * requests are running. Shutdown sets a stop flag and wakes the acceptor through a pipe;
 * connection threads poll the flag between short waits, so even a reply delayed by an hour ends
 * promptly.
 */
#include "tests/support/LocalHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace fw::test {

namespace {

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Writes all of `data`, giving up when the peer has gone.
bool sendAll(int fd, const char* data, size_t size) {
  // A send may take only part of the data, so the pointer and the remaining size advance by what
  // was accepted.
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace

LocalHttpServer::LocalHttpServer() {
  // A proxy set for the machine must not stand between the tests and this server.
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0 || ::pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one; getsockname below reads back which.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("bind");
  port_ = ntohs(addr.sin_port);
  // Started last, because the loop uses the listening socket and the wake pipe as soon as it runs.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

LocalHttpServer::Response LocalHttpServer::Response::silent() {
  Response r;
  r.body = "never";
  // With a length announced or not, the body waits out the delay; leaving it out means the client
  // cannot tell from the headers how much will follow.
  r.announceLength = false;
  r.delayBeforeBody = std::chrono::hours(1);
  return r;
}

LocalHttpServer::~LocalHttpServer() {
  stopping_ = true;
  // The acceptor blocks in poll without a time-out, so the flag alone would not be noticed until
  // another connection came.
  const char byte = 0;
  (void)!::write(wakeFds_[1], &byte, 1);
  // Must precede the loop below: the acceptor adds to connections_, and once it has ended the list
  // no longer changes.
  acceptor_.join();
  for (std::thread& t : connections_) t.join();
  ::close(listenFd_);
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
}

void LocalHttpServer::route(const std::string& path, Response response) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(response);
}

void LocalHttpServer::route(const std::string& path, int status, std::string body) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  route(path, std::move(r));
}

void LocalHttpServer::redirect(const std::string& path, const std::string& location, int status) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Location", location);
  route(path, std::move(r));
}

QString LocalHttpServer::url(const std::string& path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QString::fromStdString(path));
}

int LocalHttpServer::hits(const std::string& path) {
  std::lock_guard lock(mutex_);
  // A path that was never requested gets an entry of 0.
  return hits_[path];
}

void LocalHttpServer::acceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) break;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The thread owns the socket and closes it on whichever path serve returns.
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void LocalHttpServer::serve(int fd) {
  std::string request;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A head may arrive in several pieces, so reading goes on until the blank line that ends it.
  while (request.find("\r\n\r\n") == std::string::npos) {
    // Gives up without a reply after ten seconds or once more than 65536 bytes came without a
    // complete head.
    if (stopping_ || std::chrono::steady_clock::now() > deadline || request.size() > 65536) return;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, size_t(n));
  }
  // "GET <target> HTTP/1.1"
  const size_t sp1 = request.find(' ');
  // If no space was found, sp1 + 1 wraps to 0 and this search fails too; the check below catches
  // both.
  const size_t sp2 = request.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return;
  const std::string target = request.substr(sp1 + 1, sp2 - sp1 - 1);

  Response response;
  {
    std::lock_guard lock(mutex_);
    // Counted before the lookup, so requests answered with 404 are included.
    ++hits_[target];
    const auto it = routes_.find(target);
    if (it != routes_.end()) {
      // Copied so that the lock is not held while sending, and a later route() call does not alter
      // this reply.
      response = it->second;
    } else {
      response.status = 404;
      response.body = "<html><body>Not here</body></html>";
    }
  }

  std::string head =
      "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
  head += "Content-Type: text/html; charset=utf-8\r\n";
  if (response.announceLength) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  head += "Connection: close\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  if (!sendAll(fd, head.data(), head.size())) return;

  // Sleeps in steps of 10 ms rather than once, to notice the stop flag during a long delay.
  const auto wakeAt = std::chrono::steady_clock::now() + response.delayBeforeBody;
  while (!stopping_ && std::chrono::steady_clock::now() < wakeAt)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (stopping_) return;
  sendAll(fd, response.body.data(), response.body.size());
  ::shutdown(fd, SHUT_WR);
}

WebFetchLimits testLimits(std::size_t maxBytes) {
  WebFetchLimits limits;
  limits.connectTimeout = std::chrono::seconds(5);
  limits.totalTimeout = std::chrono::seconds(10);
  limits.maxBytes = maxBytes;
  return limits;
}

}  // namespace fw::test
