#pragma once

// Ports and port messages over AF_UNIX stream sockets: a service port registered under a name
// (the listening socket) and one port per accepted connection. A message received on a
// connection that carries the reply flag has that connection as its reply port, so "the same
// port" means "the same connection". A service port is scheduled on the Qt event loop of the
// thread that schedules it and delivers messages there; only sending may happen elsewhere (Port).

#include "platform/foundation/Expected.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/ports/PortWire.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

class QSocketNotifier;

namespace fw {

class ServicePort;

// A byte string of a port message: a view of caller memory (noCopy: no copy, no ownership; the
// caller keeps the bytes alive and unchanged while the data is in use), its own copy (small
// copies live inside the object), or bytes shared with other holders.
class PortData {
 public:
  PortData() = default;
  static PortData noCopy(const void* bytes, std::size_t length);
  static PortData copy(const void* bytes, std::size_t length);
  // Shares `bytes`, which nobody changes while any holder lives.
  static PortData shared(std::shared_ptr<const std::vector<std::uint8_t>> bytes);
  // Shares `length` bytes at `bytes`, which `owner` keeps alive and nobody changes while any
  // holder lives.
  static PortData shared(std::shared_ptr<const void> owner, const void* bytes, std::size_t length);
  template <class T>
  static PortData ofValue(const T& value) {
    return copy(&value, sizeof value);
  }

  const std::uint8_t* data() const;
  std::size_t size() const { return size_; }
  // Bytes shared with other holders: a copy of this object shares them too.
  bool isShared() const { return storage_ == Storage::Shared; }

 private:
  enum class Storage { View, Small, Heap, Shared };
  Storage storage_ = Storage::View;
  const std::uint8_t* view_ = nullptr;
  std::size_t size_ = 0;
  std::array<std::uint8_t, 16> small_{};
  std::vector<std::uint8_t> heap_;
  std::shared_ptr<const void> shared_;  // keeps view_ alive
};

// One connection. Shared: the service port holds it while it reads from it, and a delegate may
// keep it (a registered client) for sending. Closed when invalidated or when the last holder
// lets go.
//
// Threads: reading and invalidate() happen on the thread the service port is scheduled on.
// Sending (sendBeforeDate, or a PortFeed) may also happen on one other thread at the same time. A
// send that fails shuts the connection down at once; the reading thread then notices the hang-up
// and closes it. The descriptor is closed only once no send uses it any more.
class Port : public std::enable_shared_from_this<Port> {
 public:
  ~Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // A number that identifies the connection in log lines: unique in this process, never reused.
  int number() const { return number_; }
  // Neither closed nor shut down after a failed send.
  bool isValid() const;
  // Closes the connection; later sends fail. On the reading thread.
  void invalidate();
  // The delegate keeps this connection: it is no longer pending (ServicePort). Reading thread.
  void claim() { claimed_ = true; }

  // Queues the message on the connection, waiting at most until `deadline`; fails when not all
  // of it went out in time or the connection is broken, and then ends the connection (a message
  // that did not go out whole leaves the stream unusable). Fails, before anything is written, for
  // a message the wire cannot carry (more than wire::kMaxComponents components). Never raises
  // SIGPIPE.
  Status sendBeforeDate(std::uint32_t msgid, std::span<const PortData> components,
                        std::chrono::steady_clock::time_point deadline);

 private:
  friend class ServicePort;
  friend class PortFeed;
  using Socket = std::shared_ptr<const UniqueFd>;

  Port(UniqueFd fd, ServicePort* owner, const wire::Limits& limits);
  // The next number for a port of this process (service ports included).
  static int nextNumber();
  // The socket for one use, kept open by the copy; null once closed.
  Socket socket() const;
  // Ends the connection in both directions without closing the descriptor; any thread.
  void shutDown();
  static bool peerHungUp(int fd);
  // For a connection whose peer ended its stream: whether it has gone altogether since.
  bool hasHungUp() const;
  void startReading();
  void stopReading();
  void onReadable();

  const int number_;
  mutable std::mutex socketMutex_;  // guards socket_ only
  Socket socket_;
  std::atomic<bool> broken_{false};
  ServicePort* owner_ = nullptr;  // the service port that reads from it; null once detached
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QSocketNotifier> retired_;  // a notifier dropped while it was dispatching
  bool dispatching_ = false;
  bool readingEnded_ = false;  // the peer ended its stream; watched for a hang-up
  bool claimed_ = false;
  std::chrono::steady_clock::time_point acceptedAt_ = std::chrono::steady_clock::now();
  wire::MessageDecoder decoder_;
};

// A received message: its id, its components (copies), the connection it arrived on, and the
// port that answers its sender (that same connection), or null when it carried no reply port.
struct PortMessage {
  std::uint32_t msgid = 0;
  std::vector<PortData> components;
  std::shared_ptr<Port> from;
  std::shared_ptr<Port> sendPort;
};

class PortDelegate {
 public:
  virtual ~PortDelegate() = default;
  // Called on the thread the service port is scheduled on, once per received message.
  virtual void handlePortMessage(PortMessage& message) = 0;
  // Called on that thread once a connection the service port reads from has closed, at the
  // moment it closes: the peer hung up or reset it, broke the protocol, or it was invalidated.
  // Not called while the service port itself is invalidated.
  virtual void portDidClose(const std::shared_ptr<Port>& port) { (void)port; }
};

}  // namespace fw
