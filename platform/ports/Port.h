#pragma once

// Ports and port messages over AF_UNIX stream sockets: a service port registered under a name
// (the listening socket) and one port per accepted connection. A message received on a
// connection that carries the reply flag has that connection as its reply port, so "the same
// port" means "the same connection". Main thread only: a service port is scheduled on the Qt
// event loop of the thread that schedules it and delivers messages there; nothing here is
// thread-safe.

#include "platform/foundation/Expected.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/ports/PortWire.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class QSocketNotifier;

namespace fw {

class ServicePort;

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
  int number() const { return number_; }
  bool isValid() const { return fd_.valid(); }
  // Closes the connection; later sends fail.
  void invalidate();

  // Queues the message on the connection, waiting at most until `deadline`: true when all of it
  // went out, false when it did not in time or the connection is broken; a message that did not
  // go out whole closes the connection (the stream would be unusable). Fails, before anything is
  // written, for a message the wire cannot carry (more than wire::kMaxComponents components).
  // Never raises SIGPIPE.
  Expected<bool> sendBeforeDate(std::uint32_t msgid, std::span<const PortData> components,
                                std::chrono::steady_clock::time_point deadline);

 private:
  friend class ServicePort;
  Port(UniqueFd fd, ServicePort* owner);
  // The next number for a port of this process (service ports included).
  static int nextNumber();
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

}  // namespace fw
