#include "platform/ports/Port.h"

#include "platform/ports/ServicePort.h"

#include <QSocketNotifier>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace fw {

int Port::nextNumber() {
  // Main thread only, like everything here; starts high enough not to look like an fd.
  static int next = 0x1000;
  return ++next;
}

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

PortData PortData::shared(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  if (!bytes) bytes = std::make_shared<const std::vector<std::uint8_t>>();
  const std::vector<std::uint8_t>& held = *bytes;
  return shared(std::move(bytes), held.data(), held.size());
}

PortData PortData::shared(std::shared_ptr<const void> owner, const void* bytes, std::size_t length) {
  PortData d;
  d.storage_ = Storage::Shared;
  d.view_ = static_cast<const std::uint8_t*>(bytes);
  d.size_ = length;
  d.shared_ = std::move(owner);
  return d;
}

const std::uint8_t* PortData::data() const {
  switch (storage_) {
    case Storage::Small:
      return small_.data();
    case Storage::Heap:
      return heap_.data();
    case Storage::Shared:
    case Storage::View:
      break;
  }
  return view_;
}

// ---- Port

Port::Port(UniqueFd fd, ServicePort* owner, const wire::Limits& limits)
    : number_(nextNumber()),
      socket_(std::make_shared<const UniqueFd>(std::move(fd))),
      owner_(owner),
      decoder_(limits) {}

Port::~Port() = default;

Port::Socket Port::socket() const {
  std::lock_guard lock(socketMutex_);
  return socket_;
}

bool Port::isValid() const { return !broken_ && socket() != nullptr; }

bool Port::peerHungUp(int fd) {
  // Asks for no event: poll still reports a hang-up or an error.
  pollfd p{fd, 0, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool Port::hasHungUp() const {
  const Socket s = socket();
  return !s || broken_ || peerHungUp(s->get());
}

void Port::shutDown() {
  broken_ = true;
  if (const Socket s = socket()) ::shutdown(s->get(), SHUT_RDWR);
}

void Port::startReading() {
  const Socket s = socket();
  if (notifier_ || !s) return;
  notifier_ = std::make_unique<QSocketNotifier>(s->get(), QSocketNotifier::Read);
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
  shutDown();
  {
    // The descriptor closes now, or when a send still using it is done.
    std::lock_guard lock(socketMutex_);
    socket_.reset();
  }
  if (ServicePort* owner = std::exchange(owner_, nullptr)) owner->forget(this);
}

Status Port::sendBeforeDate(std::uint32_t msgid, std::span<const PortData> components,
                            std::chrono::steady_clock::time_point deadline) {
  if (components.size() > wire::kMaxComponents) {
    return Error{"a port message has at most " + std::to_string(wire::kMaxComponents) + " components"};
  }
  // The socket stays open while this copy lives, whatever the reading thread does meanwhile.
  const Socket s = broken_ ? nullptr : socket();
  if (!s) return Error{"the connection is closed"};
  wire::ConstBytes views[wire::kMaxComponents];
  for (std::size_t i = 0; i < components.size(); ++i) views[i] = {components[i].data(), components[i].size()};
  const wire::Header header{msgid, 0, static_cast<std::uint32_t>(components.size())};
  Status sent = wire::sendMessage(s->get(), header, {views, components.size()}, deadline);
  if (!sent) shutDown();
  return sent;
}

void Port::onReadable() {
  const std::shared_ptr<Port> self = shared_from_this();
  dispatching_ = true;
  // Bounded per wake-up so that one chatty client cannot starve the event loop; the notifier
  // fires again while data is left.
  for (int round = 0; round < 64 && notifier_; ++round) {
    const Socket s = socket();
    if (!s) break;
    const std::span<std::uint8_t> buf = decoder_.buffer();
    const ssize_t n = ::recv(s->get(), buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      // The peer is gone (ECONNRESET and the like).
      invalidate();
      break;
    }
    if (n == 0) {
      // End of the peer's stream. A peer that only shut down its sending side may still read,
      // so the connection stays open for whoever keeps it, until the peer hangs up; a peer that
      // closed, or a connection shut down after a failed send, is over now.
      if (broken_ || peerHungUp(s->get())) {
        invalidate();
      } else {
        stopReading();
        readingEnded_ = true;
        if (owner_) owner_->watch();
      }
      break;
    }
    const auto result = decoder_.commit(static_cast<std::size_t>(n));
    if (result == wire::MessageDecoder::Result::Error) {
      if (owner_) {
        owner_->log("closing connection: bad message", QStringLiteral("closing connection %1: %2")
                                                           .arg(number_)
                                                           .arg(QString::fromStdString(decoder_.error())));
      }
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
      message.from = self;
      if (decoder_.header().flags & wire::kFlagReplyPort) message.sendPort = self;
      if (owner_) owner_->deliver(message);
    }
  }
  dispatching_ = false;
  retired_.reset();
}

}  // namespace fw
