#include "platform/ports/Port.h"

#include "platform/foundation/SystemLog.h"
#include "platform/ports/ServiceRegistry.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fw {

namespace {

int nextPortNumber() {
  // Main thread only, like everything here; starts high enough not to look like an fd.
  static int next = 0x1000;
  return ++next;
}

}  // namespace

PortData PortData::noCopy(const void* bytes, std::size_t length) {
  PortData d;
  d.storage_ = Storage::View;
  d.view_ = static_cast<const std::uint8_t*>(bytes);
  d.size_ = length;
  return d;
}

PortData PortData::copy(const void* bytes, std::size_t length) {
  PortData d;
  d.size_ = length;
  if (length <= d.small_.size()) {
    d.storage_ = Storage::Small;
    if (length) std::memcpy(d.small_.data(), bytes, length);
  } else {
    d.storage_ = Storage::Heap;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    d.heap_.assign(p, p + length);
  }
  return d;
}

const std::uint8_t* PortData::data() const {
  switch (storage_) {
    case Storage::Small:
      return small_.data();
    case Storage::Heap:
      return heap_.data();
    case Storage::View:
      break;
  }
  return view_;
}

// ---- Port

Port::Port(UniqueFd fd, ServicePort* owner)
    : fd_(std::move(fd)), number_(nextPortNumber()), owner_(owner), decoder_(ServicePort::kClientLimits) {}

Port::~Port() = default;

void Port::startReading() {
  if (notifier_ || !fd_) return;
  notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { onReadable(); });
}

void Port::stopReading() {
  if (!notifier_) return;
  notifier_->setEnabled(false);
  if (dispatching_) {
    // Deleting a notifier from inside its own signal is not safe; drop it when the
    // dispatch ends.
    retired_ = std::move(notifier_);
  } else {
    notifier_.reset();
  }
}

void Port::invalidate() {
  stopReading();
  fd_.reset();
  if (ServicePort* owner = std::exchange(owner_, nullptr)) owner->forget(this);
}

bool Port::sendBeforeDate(std::uint32_t msgid, std::span<const PortData> components,
                          std::chrono::steady_clock::time_point deadline) {
  if (components.size() > wire::kMaxComponents) {
    throw PortException("a port message has at most " + std::to_string(wire::kMaxComponents) + " components");
  }
  if (!fd_) return false;
  wire::ConstBytes views[wire::kMaxComponents];
  for (std::size_t i = 0; i < components.size(); ++i) views[i] = {components[i].data(), components[i].size()};
  const wire::Header header{msgid, 0, static_cast<std::uint32_t>(components.size())};
  const wire::SendResult r = wire::sendMessage(fd_.get(), header, {views, components.size()}, deadline);
  if (r.status == wire::SendStatus::Sent) return true;
  invalidate();
  return false;
}

void Port::onReadable() {
  const std::shared_ptr<Port> self = shared_from_this();
  dispatching_ = true;
  // Bounded per wake-up so that one chatty client cannot starve the event loop; the notifier
  // fires again while data is left.
  for (int round = 0; round < 64 && fd_ && notifier_; ++round) {
    const std::span<std::uint8_t> buf = decoder_.buffer();
    const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      // The peer is gone (ECONNRESET and the like). A registered holder learns it on its
      // next send; here only the reading ends.
      stopReading();
      if (ServicePort* owner = std::exchange(owner_, nullptr)) owner->forget(this);
      break;
    }
    if (n == 0) {
      // End of the peer's stream. It may still read (a client that shut down its sending
      // side), so the connection stays open for whoever keeps it.
      stopReading();
      if (ServicePort* owner = std::exchange(owner_, nullptr)) owner->forget(this);
      break;
    }
    const auto result = decoder_.commit(static_cast<std::size_t>(n));
    if (result == wire::MessageDecoder::Result::Error) {
      systemLog(QStringLiteral("Frame service: closing connection %1: %2")
                    .arg(number_)
                    .arg(QString::fromStdString(decoder_.error())));
      invalidate();
      break;
    }
    if (result == wire::MessageDecoder::Result::Message) {
      PortMessage message;
      message.msgid = decoder_.header().id;
      message.components.reserve(decoder_.componentCount());
      for (std::size_t i = 0; i < decoder_.componentCount(); ++i) {
        const auto& c = decoder_.component(i);
        message.components.push_back(PortData::copy(c.data(), c.size()));
      }
      if (decoder_.header().flags & wire::kFlagReplyPort) message.sendPort = self;
      if (owner_) owner_->deliver(message);
    }
  }
  dispatching_ = false;
  retired_.reset();
}

// ---- ServicePort

std::shared_ptr<ServicePort> ServicePort::servicePortWithName(const std::string& name, std::string* error) {
  std::string why;
  const std::string path = ports::servicePath(name, true, &why);
  if (path.empty()) {
    if (error) *error = why;
    return nullptr;
  }
  auto fail = [&](std::string text) -> std::shared_ptr<ServicePort> {
    if (error) *error = std::move(text);
    return nullptr;
  };

  // The lock decides who holds the name: it dies with its holder, so a socket left behind by
  // a crashed process never blocks the name.
  const std::string lockPath = path + ".lock";
  UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return fail(lockPath + ": " + std::strerror(errno));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail("the service name " + name + " is held by another process");
    return fail(lockPath + ": " + std::strerror(errno));
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(path + ": " + std::strerror(errno));

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return fail(std::string("socket: ") + std::strerror(errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return fail(path + ": " + std::strerror(errno));
  }
  if (::listen(fd.get(), 64) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return fail(path + ": " + std::strerror(err));
  }

  std::shared_ptr<ServicePort> port(new ServicePort);
  port->name_ = name;
  port->path_ = path;
  port->listenFd_ = std::move(fd);
  port->lockFd_ = std::move(lock);
  port->number_ = nextPortNumber();
  return port;
}

ServicePort::~ServicePort() { invalidate(); }

void ServicePort::scheduleInCurrentThread() {
  if (notifier_ || !listenFd_) return;
  notifier_ = std::make_unique<QSocketNotifier>(listenFd_.get(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { onAcceptable(); });
  for (const auto& c : connections_) c->startReading();
}

void ServicePort::removeFromRunLoop() {
  notifier_.reset();
  for (const auto& c : connections_) c->stopReading();
}

void ServicePort::invalidate() {
  removeFromRunLoop();
  if (listenFd_) {
    listenFd_.reset();
    // We hold the lock, so the socket at the path is ours to remove.
    ::unlink(path_.c_str());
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
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        systemLog(QStringLiteral("Frame service: accept failed: %1")
                      .arg(QString::fromLocal8Bit(std::strerror(errno))));
      }
      return;
    }
    if (!ports::peerIsSameUser(fd.get())) {
      systemLog(QStringLiteral("Frame service: refused a connection from another user"));
      continue;
    }
    if (connections_.size() >= kMaxConnections) {
      systemLog(QStringLiteral("Frame service: refused a connection: %1 connections are open")
                    .arg(connections_.size()));
      continue;
    }
    std::shared_ptr<Port> port(new Port(std::move(fd), this));
    connections_.push_back(port);
    port->startReading();
  }
}

void ServicePort::deliver(PortMessage& message) {
  if (delegate_) delegate_->handlePortMessage(message);
}

void ServicePort::forget(Port* port) {
  const auto it = std::find_if(connections_.begin(), connections_.end(),
                               [port](const std::shared_ptr<Port>& p) { return p.get() == port; });
  if (it != connections_.end()) connections_.erase(it);
}

}  // namespace fw
