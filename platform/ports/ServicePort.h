#pragma once

// The receive port of a service name: the listening socket, and the connections it accepts and
// reads from. Main thread only, like Port.

#include "platform/foundation/Expected.h"
#include "platform/foundation/ThrottledLog.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/ports/Port.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

class QSocketNotifier;
class QString;
class QTimer;

namespace fw {

// What a service port accepts (ServicePort).
struct ServicePortSettings {
  // What a client may send; anything beyond closes its connection.
  wire::Limits limits{8, 4096, 4096};
  // Connections open at once; more are refused.
  std::size_t maxConnections = 256;
  // Unclaimed connections open at once; a new one closes the oldest.
  std::size_t maxPending = 64;
  // How long a connection may stay unclaimed.
  std::chrono::milliseconds pendingTimeout{5000};
  // Repeated diagnostics (refused and closed connections) are held back beyond this.
  LogThrottleSettings log;
  // How often the port looks whether its socket is still at its path; 0: never.
  std::chrono::milliseconds socketCheckInterval{1000};
};

// The receive port of a registered service name. Owns the name while it lives: invalidate()
// (or destruction) unschedules it, closes every connection it reads from, removes the socket
// and the lock file (each only while it is still the very file this port made) and gives the
// name back. While scheduled, a socket or lock file that someone removed is made again, so that
// the name keeps being served; unless another process has taken the name meanwhile, which
// the log then says.
//
// A connection is pending until its delegate claims it (Port::claim(), e.g. on registration).
// Pending connections are closed once `pendingTimeout` has passed, and when `maxPending` of them
// are open the oldest one makes room for a new connection, after what it has sent is read: so
// connections that never register can neither lock others out nor stay forever.
class ServicePort {
 public:
  using Settings = ServicePortSettings;

  // How often connections whose peer ended its stream are checked for a hang-up.
  static constexpr std::chrono::milliseconds kCheckInterval{1000};
  // How long accepting waits after it ran out of descriptors with nothing to close.
  static constexpr std::chrono::milliseconds kAcceptPause{100};

  // Registers `name` for this user and gives its receive port. Fails when the name is invalid,
  // its folder unusable, or a live process holds it, saying which. A socket left by a dead
  // holder is replaced.
  static Expected<std::shared_ptr<ServicePort>> servicePortWithName(const std::string& name,
                                                                    const Settings& settings = {});

  ~ServicePort();
  ServicePort(const ServicePort&) = delete;
  ServicePort& operator=(const ServicePort&) = delete;

  // Non-owning; the delegate must outlive the scheduling or clear itself with nullptr.
  void setDelegate(PortDelegate* delegate) { delegate_ = delegate; }
  PortDelegate* delegate() const { return delegate_; }

  // Delivers what arrives on the calling thread's Qt event loop from now on; no longer.
  void scheduleInCurrentThread();
  void unschedule();

  void invalidate();
  bool isValid() const { return listenFd_.valid(); }
  int number() const { return number_; }
  const std::string& name() const { return name_; }
  const Settings& settings() const { return settings_; }

 private:
  friend class Port;
  ServicePort() = default;
  void onAcceptable();
  void deliver(PortMessage& message);
  // `port` closed: it leaves the connections, and the delegate hears of it.
  void forget(Port* port);
  // Starts the periodic check of pending connections and of those whose peer ended its stream.
  void watch();
  void checkConnections();
  std::size_t pendingCount() const;
  // Reads what the oldest pending connections have sent and closes the first one that stays
  // unclaimed, saying `why`; false when none could be closed.
  bool makeRoomForPending(const QString& why);
  // Stops accepting for kAcceptPause.
  void pauseAccepting();

  // Makes the socket (and the lock file) again when they are gone from their paths.
  void checkSocket();
  void startListening();

  // Says why a connection is refused or closed: "Frame service: ..." in the system log.
  void log(std::string_view kind, const QString& line);

  Settings settings_;
  std::unique_ptr<ThrottledLog> log_;
  std::string name_;
  std::string path_;
  std::string lockPath_;
  UniqueFd listenFd_;
  UniqueFd lockFd_;
  std::pair<dev_t, ino_t> socketFile_{};  // the socket this port bound, as it stands at path_
  int number_ = 0;
  PortDelegate* delegate_ = nullptr;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::vector<std::shared_ptr<Port>> connections_;
  std::unique_ptr<QTimer> checkTimer_;
  std::unique_ptr<QTimer> acceptPause_;
  std::unique_ptr<QTimer> socketCheck_;
};

}  // namespace fw
