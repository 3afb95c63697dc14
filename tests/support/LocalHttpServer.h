#pragma once

#include "platform/foundation/WebPage.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fw::test {

// A small HTTP/1.1 server on 127.0.0.1 for tests: it listens on a free port from construction
// to destruction and answers GET requests from a table of routes (anything else is a 404).
// Each connection is served on its own thread and closed after one reply.
class LocalHttpServer {
 public:
  struct Response {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent after the headers and before the body: a page slower than a client's time-out.
    std::chrono::milliseconds delayBeforeBody{0};
    // Without Content-Length the body ends when the connection closes.
    bool announceLength = true;

    // The headers at once, then nothing until the server goes: a page that never answers.
    static Response silent();
  };

  LocalHttpServer();
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // Replaces the reply for `path` (the request target, query included). Any thread.
  void route(const std::string& path, Response response);
  void route(const std::string& path, int status, std::string body);
  // A redirect to `location` (absolute, or a path on this server).
  void redirect(const std::string& path, const std::string& location, int status = 302);

  quint16 port() const { return port_; }
  // "http://127.0.0.1:<port><path>"
  QString url(const std::string& path) const;
  // How many requests reached `path`.
  int hits(const std::string& path);

 private:
  void acceptLoop();
  void serve(int fd);

  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  quint16 port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::map<std::string, Response> routes_;
  std::map<std::string, int> hits_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// Fetch limits for pages of a LocalHttpServer: time-outs short enough to keep a suite quick and
// long enough for a loaded machine, and at most `maxBytes` of body.
WebFetchLimits testLimits(std::size_t maxBytes);

}  // namespace fw::test
