#include "output/server/VirtCamServer.h"

#include "platform/foundation/Info.h"
#include "platform/foundation/SystemLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace fw {

namespace {

// Log lines go to standard output and are flushed at once, so that they interleave sensibly
// with other output and survive a crash that follows them.
template <class... Args>
void logLine(const char* format, Args... args) {
  std::printf(format, args...);
  std::fflush(stdout);
}

void writeLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A line of a kind that peers can make the server repeat at will goes through the throttle.
template <class... Args>
void logRepeated(ThrottledLog& log, std::string_view kind, const char* format, Args... args) {
  char line[512];
  std::snprintf(line, sizeof line, format, args...);
  log.write(kind, line);
}

// The pixel component's side lengths: the size truncated toward zero. Sizes that no client
// accepts (negative, not finite, beyond the protocol's limit) give nothing.
std::optional<std::uint64_t> truncatedSide(double side) {
  if (!frameSideIsValid(side)) return std::nullopt;
  return static_cast<std::uint64_t>(side);
}

constexpr std::string_view kSendFailed = "Send Message to Mach Port FAILED";
constexpr const char* kSendFailedLine =
    "VirtCamServer: Send Message to Mach Port %d FAILED. Remove Client from Server.";

}  // namespace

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
  std::puts("VirtCamServer: Dealloc");
  std::fflush(stdout);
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
  broadcast(kVirtCam_Disconnect, {});
}

void VirtCamServer::handlePortMessage(PortMessage& message) {
  if (message.msgid == kVirtCam_Connect) {
    if (!message.sendPort) return;
    logRepeated(*repeated_, "Connection Requested from Mach Port",
                "VirtCamServer: Connection Requested from Mach Port %d", message.sendPort->number());
    message.sendPort->claim();
    {
      std::lock_guard lock(mutex_);
      mClientPorts_.addObject(message.sendPort);
    }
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

void VirtCamServer::removeClients(const PortSet& removal) {
  std::lock_guard lock(mutex_);
  mClientPorts_.minusSet(removal);
  for (const std::shared_ptr<Port>& port : removal) cameras_.forget(*port);
}

void VirtCamServer::portDidClose(const std::shared_ptr<Port>& port) {
  PortSet removal;
  {
    std::lock_guard lock(mutex_);
    if (!mClientPorts_.contains(port)) return;
    cameras_.forget(*port);
    // Its descriptor is gone already; what remains is a small record that the next broadcast
    // drops with its usual line. A peer that registers and closes in a loop while no frames
    // flow must not grow the set without end, so past a limit the closed ones go now, the same
    // way.
    std::size_t closed = 0;
    for (const std::shared_ptr<Port>& p : mClientPorts_) closed += p->isValid() ? 0 : 1;
    if (closed > kMaxClosedClients) {
      for (const std::shared_ptr<Port>& p : mClientPorts_) {
        if (!p->isValid()) removal.addObject(p);
      }
    }
  }
  for (const std::shared_ptr<Port>& p : removal)
    logRepeated(*repeated_, kSendFailed, kSendFailedLine, p->number());
  if (!removal.isEmpty()) removeClients(removal);
  camerasChanged();
}

void VirtCamServer::sendFrameWithSize(const unsigned char* frame, FrameSize size, std::uint64_t timestamp,
                                      std::uint32_t fpsNumerator, std::uint32_t fpsDenominator) {
  // With no clients a frame costs this one test.
  {
    std::lock_guard lock(mutex_);
    if (mClientPorts_.isEmpty()) return;
  }
  const auto w = truncatedSide(size.width);
  const auto h = truncatedSide(size.height);
  const std::uint64_t length = (w && h) ? *w * *h * 2 : 0;
  if (!w || !h || (length != 0 && frame == nullptr)) {
    // A frame no client could accept, or no bytes behind it: sending it would only make every
    // client drop the connection.
    logRepeated(*repeated_, "Frame cannot be sent", "VirtCamServer: Frame of %g x %g cannot be sent, skipped",
                size.width, size.height);
    return;
  }
  // The pixels are wrapped, never copied; the five small fields are copied.
  const PortData components[6] = {
      PortData::ofValue(size.width),   PortData::ofValue(size.height),
      PortData::ofValue(timestamp),    PortData::noCopy(frame, static_cast<std::size_t>(length)),
      PortData::ofValue(fpsNumerator), PortData::ofValue(fpsDenominator),
  };
  sendMessageToAllClients(kVirtCam_Frame, components);
}

void VirtCamServer::sendMessageToAllClients(std::uint32_t msgid, std::span<const PortData> components) {
  // One broadcast at a time, so that two messages never interleave on a client's stream.
  std::lock_guard sending(sendMutex_);
  broadcast(msgid, components);
}

void VirtCamServer::broadcast(std::uint32_t msgid, std::span<const PortData> components) {
  const PortSet clients = mClientPorts();
  if (clients.isEmpty()) return;
  // Every client's send shares this one deadline.
  const auto deadline = std::chrono::steady_clock::now() + settings_.sendTimeout;
  const std::vector<std::shared_ptr<Port>> ports(clients.begin(), clients.end());
  const Expected<std::vector<bool>> sent = Port::sendToAll(ports, msgid, components, deadline, &sender_);
  PortSet removal;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (sent && (*sent)[i]) continue;
    logRepeated(*repeated_, kSendFailed, kSendFailedLine, ports[i]->number());
    // A message that cannot be made at all is what the other platform raises an exception for.
    if (!sent) {
      logRepeated(*repeated_, "failed to send message (exception)",
                  "failed to send message (exception) to %d, removing it from the clients!",
                  ports[i]->number());
    }
    removal.addObject(ports[i]);
  }
  if (!removal.isEmpty()) {
    removeClients(removal);
    camerasChanged();
  }
}

}  // namespace fw
