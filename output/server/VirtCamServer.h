#pragma once

// The frame server: camera clients register with it under the plug-in service name and receive
// every frame. docs/frame-protocol.md specifies the wire format.

#include "output/protocol/FrameProtocol.h"
#include "output/server/CameraStates.h"
#include "platform/foundation/ThrottledLog.h"
#include "platform/ports/PortFeed.h"
#include "platform/ports/ServicePort.h"
#include "platform/video/FrameSize.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

namespace fw {

// The registered clients. A set: a port already present (the same connection) is not added
// again. Iteration follows the order of registration.
class PortSet {
 public:
  bool contains(const std::shared_ptr<Port>& port) const;
  void addObject(std::shared_ptr<Port> port);
  void minusSet(const PortSet& other);
  std::size_t count() const { return ports_.size(); }
  bool isEmpty() const { return ports_.empty(); }
  auto begin() const { return ports_.begin(); }
  auto end() const { return ports_.end(); }

 private:
  std::vector<std::shared_ptr<Port>> ports_;
};

// The frame server. Start, stop, destruction and the delivery of client messages happen on the
// thread that runs the Qt event loop the server was started on (the main thread). Frames
// (sendFrameWithSize, sendMessageToAllClients) may come from that thread or from one other
// thread, such as an output worker; one broadcast runs at a time, and a stop waits for one in
// progress. Destruction unschedules and closes the service port; nothing may send meanwhile.
//
// Each client gets its messages on its own (PortFeed): a frame never waits for a client. A
// client that is still taking an earlier frame skips to the newest one, and one that takes
// nothing of a message for the send timeout is dropped, with the same log line as always, by
// whichever thread finds it.
//
// Log lines go to standard output (LogTarget::Output).
class VirtCamServer : public PortDelegate {
 public:
  struct Settings {
    QString serviceName;  // the plug-in service name
    // How long a client may take nothing of a message before it is dropped.
    std::chrono::milliseconds sendTimeout{250};
    // How long a connection has to register before it is closed.
    std::chrono::milliseconds pendingTimeout{5000};
    // How often the service port looks whether its socket is still there (ServicePort).
    std::chrono::milliseconds socketCheckInterval{1000};
    // Lines that clients can make the server repeat (registrations, invalid ids, dropped
    // clients, refused connections) are held back beyond this, and counted.
    LogThrottleSettings log;
  };

  // Uses the plug-in service name from the information table.
  VirtCamServer();
  explicit VirtCamServer(QString serviceName);
  explicit VirtCamServer(Settings settings);
  // The default settings with `serviceName`.
  static Settings settingsFor(QString serviceName);
  ~VirtCamServer() override;
  VirtCamServer(const VirtCamServer&) = delete;
  VirtCamServer& operator=(const VirtCamServer&) = delete;

  void startVirtCamServer();
  void stopVirtCamServer();

  // `frame` must hold trunc(width) x trunc(height) x 2 bytes and stay valid until the call
  // returns. Never waits for a client: what each client's socket takes at once goes out from
  // `frame` itself; for the rest, one copy of the frame is shared by the clients that need it.
  // With `keeper`, which keeps `frame` alive and unchanged for as long as anyone holds it, the
  // rest goes out from `frame` too, and nothing is copied.
  void sendFrameWithSize(const unsigned char* frame, FrameSize size, std::uint64_t timestamp,
                         std::uint32_t fpsNumerator, std::uint32_t fpsDenominator,
                         std::shared_ptr<const void> keeper = {});

  // Sends `msgid` with `components` (empty: no component list) to every registered client,
  // after what each is sending now, and returns once every client has taken it or been dropped:
  // at most twice the send timeout. Frames still waiting for a client are dropped for it.
  void sendMessageToAllClients(std::uint32_t msgid, std::span<const PortData> components);

  // Called by the service port for every message that arrives.
  void handlePortMessage(PortMessage& message) override;
  // A connection closed. A registered client stays in the set, closed, until the next
  // broadcast removes it as one it cannot reach (unless too many closed ones pile up meanwhile).
  void portDidClose(const std::shared_ptr<Port>& port) override;

  // Closed clients kept until the next broadcast; beyond this many they are removed at once.
  static constexpr std::size_t kMaxClosedClients = 256;

  // Frames that clients skipped because they were still taking an earlier one, since the start.
  std::uint64_t framesSkipped() const;

  // The registered cameras with an open connection and the states they last reported.
  CameraSummary cameraSummary() const;
  // `observer` is called on the server's thread whenever cameraSummary() may have changed: a
  // registration, a state message, a client that closed or was dropped. Replaces the previous
  // observer; an empty function removes it.
  void setCamerasChanged(std::function<void()> observer);

  // Properties. Each read or replacement of a reference is indivisible; the getters return
  // what they read (the client set as a copy).
  std::shared_ptr<ServicePort> mPort() const;
  void setMPort(std::shared_ptr<ServicePort> port);
  PortSet mClientPorts() const;
  void setMClientPorts(PortSet ports);
  QPointer<QThread> mRunLoop() const;
  void setMRunLoop(QPointer<QThread> runLoop);

  const QString& serviceName() const { return settings_.serviceName; }

 private:
  ServicePort::Settings portSettings() const;
  // sendMessageToAllClients with sendMutex_ held.
  void broadcast(std::uint32_t msgid, std::span<const PortData> components, PortFeed::Kind kind);
  bool isRegistered(const std::shared_ptr<Port>& port) const;
  void handleState(const std::shared_ptr<Port>& port, const std::vector<PortData>& components);
  // The feeds of the registered clients, in their order, made where missing. Takes mutex_.
  std::vector<std::shared_ptr<PortFeed>> clientFeeds();
  // Drops `removal` from the clients, with their states and feeds. Takes mutex_.
  void removeClients(const PortSet& removal);
  // A client's feed failed: the log line, and the client goes. Any thread.
  void feedFailed(const std::shared_ptr<Port>& port);
  // Ends the feeds of clients that went; not with mutex_ held, nor on a feed's thread.
  void endRetiredFeeds();
  // Calls the observer on the server's thread, at once when already there.
  void camerasChanged();

  Settings settings_;
  QByteArray serviceNameBytes_;  // for the log lines
  std::unique_ptr<ThrottledLog> repeated_;
  std::mutex sendMutex_;      // held for the whole of one broadcast
  MessageCopies copies_;      // with sendMutex_ held
  mutable std::mutex mutex_;  // guards the three references, the cameras' states and the feeds
  std::shared_ptr<ServicePort> mPort_;
  PortSet mClientPorts_;
  QPointer<QThread> mRunLoop_;
  CameraStates cameras_;
  // Of the registered clients, made at their first message.
  std::unordered_map<const Port*, std::shared_ptr<PortFeed>> feeds_;
  std::vector<std::shared_ptr<PortFeed>> retired_;  // of clients that went, to be ended
  std::uint64_t skippedByGone_ = 0;                 // frames skipped for clients that went
  std::function<void()> camerasObserver_;
  // Lives on the server's thread; observer calls from elsewhere are queued to it, and die with it.
  std::unique_ptr<QObject> context_;
};

}  // namespace fw
