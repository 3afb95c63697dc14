#include "output/server/VirtCamServer.h"

#include "platform/foundation/Info.h"
#include "platform/foundation/SystemLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <optional>

namespace fw {

namespace {

template <class... Args>
void logLine(const char* format, Args... args) {
  char line[512];
  std::snprintf(line, sizeof line, format, args...);
  writeLog(LogTarget::Output, line);
}

void writeLine(const std::string& line) { writeLog(LogTarget::Output, line); }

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

void VirtCamServer::removeClients(const PortSet& removal) {
  std::lock_guard lock(mutex_);
  mClientPorts_.minusSet(removal);
  for (const std::shared_ptr<Port>& port : removal) {
    cameras_.forget(*port);
    if (auto it = feeds_.find(port.get()); it != feeds_.end()) {
      skippedByGone_ += it->second->skipped();
      retired_.push_back(std::move(it->second));
      feeds_.erase(it);
    }
  }
}

void VirtCamServer::endRetiredFeeds() {
  std::vector<std::shared_ptr<PortFeed>> ending;
  {
    std::lock_guard lock(mutex_);
    ending.swap(retired_);
  }
  ending.clear();
}

std::vector<std::shared_ptr<PortFeed>> VirtCamServer::clientFeeds() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<PortFeed>> feeds;
  feeds.reserve(mClientPorts_.count());
  for (const std::shared_ptr<Port>& port : mClientPorts_) {
    std::shared_ptr<PortFeed>& feed = feeds_[port.get()];
    if (!feed) {
      feed =
          std::make_shared<PortFeed>(port, settings_.sendTimeout,
                                     [this](const std::shared_ptr<Port>& p, const Error&) { feedFailed(p); });
    }
    feeds.push_back(feed);
  }
  return feeds;
}

void VirtCamServer::feedFailed(const std::shared_ptr<Port>& port) {
  logRepeated(*repeated_, kSendFailed, kSendFailedLine, port->number());
  PortSet removal;
  removal.addObject(port);
  removeClients(removal);
  camerasChanged();
}

std::uint64_t VirtCamServer::framesSkipped() const {
  std::lock_guard lock(mutex_);
  std::uint64_t skipped = skippedByGone_;
  for (const auto& [port, feed] : feeds_) skipped += feed->skipped();
  return skipped;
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
  endRetiredFeeds();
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
  // The pixels are wrapped; they are copied (once for all clients) only for clients whose
  // sockets do not take the whole frame at once. The five small fields are copied.
  const PortData components[6] = {
      PortData::ofValue(size.width),   PortData::ofValue(size.height),
      PortData::ofValue(timestamp),    PortData::noCopy(frame, static_cast<std::size_t>(length)),
      PortData::ofValue(fpsNumerator), PortData::ofValue(fpsDenominator),
  };
  std::lock_guard sending(sendMutex_);
  broadcast(kVirtCam_Frame, components, PortFeed::Kind::Frame);
}

void VirtCamServer::sendMessageToAllClients(std::uint32_t msgid, std::span<const PortData> components) {
  // One broadcast at a time, so that two messages never interleave on a client's stream.
  std::lock_guard sending(sendMutex_);
  broadcast(msgid, components, PortFeed::Kind::Message);
}

void VirtCamServer::broadcast(std::uint32_t msgid, std::span<const PortData> components,
                              PortFeed::Kind kind) {
  endRetiredFeeds();
  const std::vector<std::shared_ptr<PortFeed>> feeds = clientFeeds();
  if (feeds.empty()) return;
  if (components.size() > wire::kMaxComponents) {
    // A message that cannot be made at all is what the other platform raises an exception for.
    PortSet removal;
    for (const std::shared_ptr<PortFeed>& feed : feeds) {
      const int number = feed->port()->number();
      logRepeated(*repeated_, kSendFailed, kSendFailedLine, number);
      logRepeated(*repeated_, "failed to send message (exception)",
                  "failed to send message (exception) to %d, removing it from the clients!", number);
      removal.addObject(feed->port());
    }
    removeClients(removal);
    camerasChanged();
    return;
  }
  Offer offer(copies_, msgid, components);
  std::vector<std::uint64_t> numbers;
  numbers.reserve(feeds.size());
  for (const std::shared_ptr<PortFeed>& feed : feeds) numbers.push_back(feed->give(offer, kind));
  if (kind == PortFeed::Kind::Frame) return;
  // Everything else is told to every client before the call returns.
  for (std::size_t i = 0; i < feeds.size(); ++i) feeds[i]->waitFor(numbers[i]);
}

}  // namespace fw
