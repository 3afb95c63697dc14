#pragma once

// Ports and port messages over AF_UNIX stream sockets: a service port registered under a name
// (the listening socket) and one port per accepted connection. A message received on a
// connection that carries the reply flag has that connection as its reply port, so "the same
// port" means "the same connection". Main thread only: a service port is scheduled on the Qt
// event loop of the thread that schedules it and delivers messages there; nothing here is
// thread-safe.

#include "platform/foundation/UniqueFd.h"
#include "platform/ports/PortWire.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

class QSocketNotifier;

namespace fw {

class ServicePort;

// Raised by sendBeforeDate for a message that the wire cannot carry. The frame server catches
// exactly this kind.
class PortException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A byte string of a port message: either a view of caller memory (noCopy: no copy, no
// ownership; the caller keeps the bytes alive and unchanged while the data is in use) or its
// own copy. Small copies live inside the object.
class PortData {
 public:
  PortData() = default;
  static PortData noCopy(const void* bytes, std::size_t length);
  static PortData copy(const void* bytes, std::size_t length);
  template <class T>
  static PortData ofValue(const T& value) {
    return copy(&value, sizeof value);
  }

  const std::uint8_t* data() const;
  std::size_t size() const { return size_; }

 private:
  enum class Storage { View, Small, Heap };
  Storage storage_ = Storage::View;
  const std::uint8_t* view_ = nullptr;
  std::size_t size_ = 0;
  std::array<std::uint8_t, 16> small_{};
  std::vector<std::uint8_t> heap_;
};

// One connection. Shared: the service port holds it while it reads from it, and a delegate may
// keep it (a registered client) for sending. Closed when invalidated or when the last holder
// lets go.
class Port : public std::enable_shared_from_this<Port> {
 public:
  ~Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // A number that identifies the connection in log lines: unique in this process, never reused.
  int machPort() const { return number_; }
  bool isValid() const { return fd_.valid(); }
  // Closes the connection; later sends fail.
  void invalidate();

  // Queues the message on the connection, waiting at most until `deadline`; true when all of it
  // went out. A message that did not go out whole closes the connection (the stream would be
  // unusable). Throws PortException when the message cannot be encoded. Never raises SIGPIPE.
  bool sendBeforeDate(std::uint32_t msgid, std::span<const PortData> components,
                      std::chrono::steady_clock::time_point deadline);

 private:
  friend class ServicePort;
  Port(UniqueFd fd, ServicePort* owner);
  void startReading();
  void stopReading();
  void onReadable();

  UniqueFd fd_;
  int number_ = 0;
  ServicePort* owner_ = nullptr;  // the service port that reads from it; null once detached
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QSocketNotifier> retired_;  // a notifier dropped while it was dispatching
  bool dispatching_ = false;
  wire::MessageDecoder decoder_;
};

// A received message: its id, its components (copies) and the port that answers its sender, or
// null when it carried no reply port.
struct PortMessage {
  std::uint32_t msgid = 0;
  std::vector<PortData> components;
  std::shared_ptr<Port> sendPort;
};

class PortDelegate {
 public:
  virtual ~PortDelegate() = default;
  // Called on the thread the service port is scheduled on, once per received message.
  virtual void handlePortMessage(PortMessage& message) = 0;
};

// The receive port of a registered service name. Owns the name while it lives: invalidate()
// (or destruction) unschedules it, closes every connection it reads from, removes the socket
// and gives the name back.
class ServicePort {
 public:
  // What a client may send: clients only register, so their messages are small.
  static constexpr wire::Limits kClientLimits{8, 4096, 4096};
  // Connections open at once; more are refused.
  static constexpr std::size_t kMaxConnections = 256;

  // NSMachBootstrapServer servicePortWithName: registers `name` for this user. Null when the
  // name is invalid, its folder unusable, or a live process holds it; `error` says which. A
  // socket left by a dead holder is replaced.
  static std::shared_ptr<ServicePort> servicePortWithName(const std::string& name,
                                                          std::string* error = nullptr);

  ~ServicePort();
  ServicePort(const ServicePort&) = delete;
  ServicePort& operator=(const ServicePort&) = delete;

  // Non-owning; the delegate must outlive the scheduling or clear itself with nullptr.
  void setDelegate(PortDelegate* delegate) { delegate_ = delegate; }
  PortDelegate* delegate() const { return delegate_; }

  // addPort:forMode: / removePort:forMode: on the calling thread's event loop.
  void scheduleInCurrentThread();
  void removeFromRunLoop();
  bool isScheduled() const { return notifier_ != nullptr; }

  void invalidate();
  bool isValid() const { return listenFd_.valid(); }
  int machPort() const { return number_; }
  const std::string& name() const { return name_; }
  std::size_t connectionCount() const { return connections_.size(); }

 private:
  friend class Port;
  ServicePort() = default;
  void onAcceptable();
  void deliver(PortMessage& message);
  void forget(Port* port);

  std::string name_;
  std::string path_;
  UniqueFd listenFd_;
  UniqueFd lockFd_;
  int number_ = 0;
  PortDelegate* delegate_ = nullptr;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::vector<std::shared_ptr<Port>> connections_;
};

}  // namespace fw
