#include "output/server/VirtCamServer.h"

#include "platform/foundation/Info.h"
#include "output/server/ServerLog.h"
#include "platform/foundation/SystemLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <optional>

namespace fw {

using namespace server_log;

// ---- PortSet

bool PortSet::contains(const std::shared_ptr<Port>& port) const {
  return std::find(ports_.begin(), ports_.end(), port) != ports_.end();
}

void PortSet::addObject(std::shared_ptr<Port> port) {
  if (port && !contains(port)) ports_.push_back(std::move(port));
}

void PortSet::minusSet(const PortSet& other) {
  std::erase_if(ports_, [&](const std::shared_ptr<Port>& p) { return other.contains(p); });
}

// ---- VirtCamServer

VirtCamServer::Settings VirtCamServer::settingsFor(QString serviceName) {
  Settings settings;
  settings.serviceName = std::move(serviceName);
  return settings;
}

ServicePort::Settings VirtCamServer::portSettings() const {
  ServicePort::Settings port;
  port.limits = {kClientMaxComponents, kClientMaxMessageBytes, kClientMaxMessageBytes};
  port.pendingTimeout = settings_.pendingTimeout;
  port.socketCheckInterval = settings_.socketCheckInterval;
  port.log = settings_.log;
  return port;
}

VirtCamServer::VirtCamServer() : VirtCamServer(Info::main().pluginServiceName()) {}

VirtCamServer::VirtCamServer(QString serviceName) : VirtCamServer(settingsFor(std::move(serviceName))) {}

VirtCamServer::VirtCamServer(Settings settings)
    : settings_(std::move(settings)),
      serviceNameBytes_(settings_.serviceName.toUtf8()),
      repeated_(std::make_unique<ThrottledLog>(writeLine, "VirtCamServer: ", settings_.log)),
      context_(std::make_unique<QObject>()) {}

VirtCamServer::~VirtCamServer() {
  camerasObserver_ = nullptr;
  // Nothing may send now; should a broadcast still run, the port stays until it is over.
  std::lock_guard sending(sendMutex_);
  writeLog(LogTarget::Output, "VirtCamServer: Dealloc");
  // The feeds end before the port closes; none of them is sending a frame of the caller's.
  {
    std::lock_guard lock(mutex_);
    for (auto& [port, feed] : feeds_) retired_.push_back(std::move(feed));
    feeds_.clear();
  }
  endRetiredFeeds();
  if (const std::shared_ptr<ServicePort> port = mPort()) {
    port->unschedule();
    port->invalidate();
    port->setDelegate(nullptr);
  }
  setMPort(nullptr);
  setMClientPorts({});
  setMRunLoop(nullptr);
}

std::shared_ptr<ServicePort> VirtCamServer::mPort() const {
  std::lock_guard lock(mutex_);
  return mPort_;
}
void VirtCamServer::setMPort(std::shared_ptr<ServicePort> port) {
  std::lock_guard lock(mutex_);
  mPort_ = std::move(port);
}
PortSet VirtCamServer::mClientPorts() const {
  std::lock_guard lock(mutex_);
  return mClientPorts_;
}
void VirtCamServer::setMClientPorts(PortSet ports) {
  std::lock_guard lock(mutex_);
  mClientPorts_ = std::move(ports);
  // The feeds of clients no longer in the set go with them.
  std::erase_if(feeds_, [&](auto& entry) {
    const bool gone = std::none_of(mClientPorts_.begin(), mClientPorts_.end(),
                                   [&](const std::shared_ptr<Port>& p) { return p.get() == entry.first; });
    if (gone) retired_.push_back(std::move(entry.second));
    return gone;
  });
}
QPointer<QThread> VirtCamServer::mRunLoop() const {
  std::lock_guard lock(mutex_);
  return mRunLoop_;
}
void VirtCamServer::setMRunLoop(QPointer<QThread> runLoop) {
  std::lock_guard lock(mutex_);
  mRunLoop_ = std::move(runLoop);
}

void VirtCamServer::startVirtCamServer() {
  const char* name = serviceNameBytes_.constData();
  logLine("VirtCamServer: **** ATTEMPT START for %s ***\n", name);
  if (mPort()) {
    logLine("VirtCamServer: Server for %s already exists.... exiting\n", name);
    return;
  }
  Expected<std::shared_ptr<ServicePort>> obtained =
      ServicePort::servicePortWithName(serviceNameBytes_.toStdString(), portSettings());
  setMPort(obtained ? *obtained : nullptr);
  const std::shared_ptr<ServicePort> port = mPort();
  if (!port) {
    logLine("VirtCamServer: NSMachBootstrapServer Failed to Create Port for %s!\n", name);
    systemLog(QStringLiteral("VirtCamServer: %1").arg(QString::fromStdString(obtained.error().message)));
    return;
  }
  port->setDelegate(this);
  setMRunLoop(QThread::currentThread());
  port->scheduleInCurrentThread();
  logLine("VirtCamServer: **** SERVER STARTED for %s ***\n", name);
}

void VirtCamServer::stopVirtCamServer() {
  // After a frame that is still being sent, so that the count is that of the clients told.
  std::lock_guard sending(sendMutex_);
  logLine("VirtCamServer: **** ATTEMPT STOP *** for %s\n", serviceNameBytes_.constData());
  logLine("VirtCamServer: Sending kVirtCam_Disconnect (%lu clients)\n",
          static_cast<unsigned long>(mClientPorts().count()));
  broadcast(kVirtCam_Disconnect, {}, PortFeed::Kind::Message);
}

void VirtCamServer::handlePortMessage(PortMessage& message) {
  if (message.msgid == kVirtCam_Connect) {
    if (!message.sendPort) return;
    bool added = false;
    {
      std::lock_guard lock(mutex_);
      added = !mClientPorts_.contains(message.sendPort);
      mClientPorts_.addObject(message.sendPort);
    }
    // A connection that registers again changes nothing, so it is not logged again either: a
    // client that repeats its registration in a loop writes one line.
    if (!added) return;
    logRepeated(*repeated_, "Connection Requested from Mach Port",
                "VirtCamServer: Connection Requested from Mach Port %d", message.sendPort->number());
    message.sendPort->claim();
    camerasChanged();
    return;
  }
  // A state means something only from a camera that registered on that connection; from any
  // other it is an id like every unknown one.
  if (message.msgid == kVirtCam_State && message.from && isRegistered(message.from)) {
    handleState(message.from, message.components);
    return;
  }
  logRepeated(*repeated_, "Invalid Mach Port Message ID", "VirtCamServer: Invalid Mach Port Message ID %u",
              static_cast<unsigned>(message.msgid));
}

bool VirtCamServer::isRegistered(const std::shared_ptr<Port>& port) const {
  std::lock_guard lock(mutex_);
  return port->isValid() && mClientPorts_.contains(port);
}

void VirtCamServer::handleState(const std::shared_ptr<Port>& port, const std::vector<PortData>& components) {
  std::vector<std::span<const std::uint8_t>> views;
  views.reserve(components.size());
  for (const PortData& c : components) views.emplace_back(c.data(), c.size());
  Expected<CameraStatus> status = decodeCameraStatus(views);
  if (!status) {
    // Bad input like any other: the connection is closed, and the camera can register again.
    logRepeated(*repeated_, "Invalid camera state",
                "VirtCamServer: Invalid camera state from Mach Port %d: %s", port->number(),
                status.error().message.c_str());
    port->invalidate();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    cameras_.report(*port, std::move(*status));
  }
  camerasChanged();
}

CameraSummary VirtCamServer::cameraSummary() const {
  std::lock_guard lock(mutex_);
  return cameras_.summary(mClientPorts_);
}

void VirtCamServer::setCamerasChanged(std::function<void()> observer) {
  camerasObserver_ = std::move(observer);
}

void VirtCamServer::camerasChanged() {
  if (QThread::currentThread() != context_->thread()) {
    // From a sending thread: the observer runs on the server's thread, unless the server is
    // gone by then (queued calls die with their context).
    QMetaObject::invokeMethod(
        context_.get(), [this] { camerasChanged(); }, Qt::QueuedConnection);
    return;
  }
  if (camerasObserver_) camerasObserver_();
}

}  // namespace fw
