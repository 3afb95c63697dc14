#include "platform/ports/ServicePort.h"

#include "platform/foundation/Posix.h"
#include "platform/foundation/SystemLog.h"
#include "platform/ports/ServiceRegistry.h"

#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fw {

namespace {

// Opens and locks the lock file at `path`. Its last holder removes it when it lets go, so a lock
// taken on a file that has just been removed guards nothing: after locking, the file must still
// be the one at the path, or it is tried again.
Expected<UniqueFd> lockFile(const std::string& path, const std::string& name) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return Error{posix::errnoText(path)};
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return Error{"the service name " + name + " is held by another process"};
      return Error{posix::errnoText(path)};
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(lock.get(), &held) != 0) return Error{posix::errnoText(path)};
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      if (!S_ISREG(held.st_mode) || held.st_uid != ::getuid())
        return Error{path + " is not a lock file of ours"};
      return lock;
    }
  }
  return Error{path + " keeps changing; cannot lock it"};
}

// Listens at `path`, replacing whatever is there: the caller holds the name's lock. The socket
// and the identity of the file it made.
Expected<std::pair<UniqueFd, std::pair<dev_t, ino_t>>> listenAt(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Error{posix::errnoText(path)};
  const Expected<posix::UnixAddress> address = posix::unixAddress(path);
  if (!address) return address.error();
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return Error{posix::errnoText("socket")};
  if (::bind(fd.get(), address->get(), address->length) != 0) return Error{posix::errnoText(path)};
  struct stat st {};
  if (::listen(fd.get(), 64) != 0 || ::lstat(path.c_str(), &st) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return Error{posix::errnoText(path, err)};
  }
  return std::pair{std::move(fd), std::pair{st.st_dev, st.st_ino}};
}

// Whether the file at `path` is `file` (device and inode).
bool isFile(const std::string& path, std::pair<dev_t, ino_t> file) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_dev == file.first && st.st_ino == file.second;
}

std::pair<dev_t, ino_t> fileOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

}  // namespace

Expected<std::shared_ptr<ServicePort>> ServicePort::servicePortWithName(const std::string& name,
                                                                        const Settings& settings) {
  const Expected<std::string> where = ports::servicePath(name, true);
  if (!where) return where.error();
  const std::string& path = *where;

  // The lock decides who holds the name: it dies with its holder, so a socket left behind by
  // a crashed process never blocks the name.
  const std::string lockPath = path + ".lock";
  Expected<UniqueFd> lock = lockFile(lockPath, name);
  if (!lock) return lock.error();
  auto listening = listenAt(path);
  if (!listening) return listening.error();

  std::shared_ptr<ServicePort> port(new ServicePort);
  port->settings_ = settings;
  port->log_ =
      std::make_unique<ThrottledLog>([](const std::string& line) { systemLog(QString::fromStdString(line)); },
                                     "Frame service: ", settings.log);
  port->name_ = name;
  port->path_ = path;
  port->listenFd_ = std::move(listening->first);
  port->socketFile_ = listening->second;
  port->lockFd_ = std::move(*lock);
  port->lockPath_ = lockPath;
  port->number_ = Port::nextNumber();
  return port;
}

ServicePort::~ServicePort() { invalidate(); }

void ServicePort::scheduleInCurrentThread() {
  if (notifier_ || !listenFd_) return;
  startListening();
  for (const auto& c : connections_) c->startReading();
  if (settings_.socketCheckInterval.count() > 0) {
    socketCheck_ = std::make_unique<QTimer>();
    socketCheck_->setInterval(settings_.socketCheckInterval);
    QObject::connect(socketCheck_.get(), &QTimer::timeout, socketCheck_.get(), [this] { checkSocket(); });
    socketCheck_->start();
  }
}

void ServicePort::startListening() {
  notifier_ = std::make_unique<QSocketNotifier>(listenFd_.get(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { onAcceptable(); });
}

void ServicePort::unschedule() {
  socketCheck_.reset();
  notifier_.reset();
  for (const auto& c : connections_) c->stopReading();
}

void ServicePort::checkSocket() {
  if (!listenFd_ || isFile(path_, socketFile_)) return;
  // Someone removed the socket (or put another file in its place): new clients could not reach
  // this port any more. The lock says whether the name is still ours.
  if (!isFile(lockPath_, fileOf(lockFd_.get()))) {
    Expected<UniqueFd> lock = lockFile(lockPath_, name_);
    if (!lock) {
      systemLog(QStringLiteral("Frame service: %1 was removed and is now served by another process: %2")
                    .arg(QString::fromStdString(path_), QString::fromStdString(lock.error().message)));
      socketCheck_.reset();
      return;
    }
    lockFd_ = std::move(*lock);
  }
  auto listening = listenAt(path_);
  if (!listening) {
    log("cannot serve again",
        QStringLiteral("%1 was removed and cannot be made again: %2")
            .arg(QString::fromStdString(path_), QString::fromStdString(listening.error().message)));
    return;
  }
  const bool scheduled = notifier_ != nullptr;
  notifier_.reset();
  listenFd_ = std::move(listening->first);
  socketFile_ = listening->second;
  if (scheduled) startListening();
  systemLog(
      QStringLiteral("Frame service: %1 was removed; serving it again").arg(QString::fromStdString(path_)));
}

void ServicePort::invalidate() {
  unschedule();
  acceptPause_.reset();
  checkTimer_.reset();
  if (listenFd_) {
    listenFd_.reset();
    // Only the very files this port made: after someone removed them, another process may
    // hold the name with files of its own at the same paths. A process waiting to lock our old
    // lock file finds it gone and makes a new one (lockFile()).
    if (isFile(path_, socketFile_)) ::unlink(path_.c_str());
    if (lockFd_ && isFile(lockPath_, fileOf(lockFd_.get()))) ::unlink(lockPath_.c_str());
  }
  lockFd_.reset();
  std::vector<std::shared_ptr<Port>> connections = std::move(connections_);
  connections_.clear();
  for (const auto& c : connections) {
    c->owner_ = nullptr;
    c->invalidate();
  }
}

void ServicePort::onAcceptable() {
  for (int round = 0; round < 64 && listenFd_; ++round) {
    UniqueFd fd(::accept4(listenFd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      const int err = errno;
      log("accept failed", QString::fromStdString(posix::errnoText("accept failed", err)));
      // Out of descriptors or memory: the waiting connection stays, so the socket stays
      // readable. A connection that has not registered makes room; without one, accepting
      // waits a moment rather than trying again and again at once.
      if ((err == EMFILE || err == ENFILE) && makeRoomForPending(QStringLiteral("out of descriptors")))
        continue;
      pauseAccepting();
      return;
    }
    if (!posix::peerIsSameUser(fd.get())) {
      log("refused a connection from another user", QStringLiteral("refused a connection from another user"));
      continue;
    }
    if (pendingCount() >= settings_.maxPending) {
      makeRoomForPending(QStringLiteral("%1 connections are waiting to register").arg(settings_.maxPending));
    }
    if (connections_.size() >= settings_.maxConnections) {
      log("refused a connection",
          QStringLiteral("refused a connection: %1 connections are open").arg(connections_.size()));
      continue;
    }
    std::shared_ptr<Port> port(new Port(std::move(fd), this, settings_.limits));
    connections_.push_back(port);
    port->startReading();
    watch();
  }
}

std::size_t ServicePort::pendingCount() const {
  return std::size_t(std::count_if(connections_.begin(), connections_.end(),
                                   [](const std::shared_ptr<Port>& p) { return !p->claimed_; }));
}

void ServicePort::pauseAccepting() {
  if (!notifier_) return;
  notifier_->setEnabled(false);
  if (!acceptPause_) {
    acceptPause_ = std::make_unique<QTimer>();
    acceptPause_->setSingleShot(true);
    acceptPause_->setInterval(kAcceptPause);
    QObject::connect(acceptPause_.get(), &QTimer::timeout, acceptPause_.get(), [this] {
      if (notifier_) notifier_->setEnabled(true);
    });
  }
  acceptPause_->start();
}

bool ServicePort::makeRoomForPending(const QString& why) {
  // Connections are kept in the order they came, so the first pending ones are the oldest.
  const std::vector<std::shared_ptr<Port>> connections = connections_;
  for (const std::shared_ptr<Port>& c : connections) {
    if (c->claimed_ || !c->isValid()) continue;
    // Its registration may be waiting unread: a camera that connected in the middle of a
    // flood must not be the one that goes.
    if (c->notifier_) c->onReadable();
    if (c->claimed_ || !c->isValid()) continue;
    log("closing connection: making room",
        QStringLiteral("closing connection %1: %2").arg(c->number()).arg(why));
    c->invalidate();
    return true;
  }
  return false;
}

void ServicePort::log(std::string_view kind, const QString& line) {
  log_->write(kind, "Frame service: " + line.toStdString());
}

void ServicePort::deliver(PortMessage& message) {
  if (delegate_) delegate_->handlePortMessage(message);
}

void ServicePort::forget(Port* port) {
  const auto it = std::find_if(connections_.begin(), connections_.end(),
                               [port](const std::shared_ptr<Port>& p) { return p.get() == port; });
  if (it == connections_.end()) return;
  // Kept alive until the delegate has heard of it.
  const std::shared_ptr<Port> closed = *it;
  connections_.erase(it);
  if (delegate_) delegate_->portDidClose(closed);
}

void ServicePort::watch() {
  if (!checkTimer_) {
    checkTimer_ = std::make_unique<QTimer>();
    // Often enough to close a pending connection soon after its time is over.
    checkTimer_->setInterval(
        std::clamp(settings_.pendingTimeout / 4, std::chrono::milliseconds(10), kCheckInterval));
    QObject::connect(checkTimer_.get(), &QTimer::timeout, checkTimer_.get(), [this] { checkConnections(); });
  }
  if (!checkTimer_->isActive()) checkTimer_->start();
}

void ServicePort::checkConnections() {
  bool watching = false;
  const auto now = std::chrono::steady_clock::now();
  // A copy: closing a connection changes the list.
  const std::vector<std::shared_ptr<Port>> connections = connections_;
  for (const std::shared_ptr<Port>& c : connections) {
    if (c->readingEnded_ && c->hasHungUp()) {
      c->invalidate();
      continue;
    }
    if (!c->claimed_ && now - c->acceptedAt_ >= settings_.pendingTimeout) {
      log("closing connection: no registration",
          QStringLiteral("closing connection %1: no registration within %2 ms")
              .arg(c->number())
              .arg(settings_.pendingTimeout.count()));
      c->invalidate();
      continue;
    }
    watching = watching || c->readingEnded_ || !c->claimed_;
  }
  if (!watching) checkTimer_->stop();
}

}  // namespace fw
