#include "output/server/ServerLog.h"
#include "output/server/VirtCamServer.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

// The frame server's clients: their feeds, the frames and messages sent to them, and their
// removal when a send fails or the connection closes.

namespace fw {

using namespace server_log;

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
                                      std::uint32_t fpsNumerator, std::uint32_t fpsDenominator,
                                      std::shared_ptr<const void> keeper) {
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
  // The pixels are wrapped; without a keeper they are copied (once for all clients) only for
  // clients whose sockets do not take the whole frame at once. The five small fields are copied.
  const auto bytes = static_cast<std::size_t>(length);
  const PortData components[6] = {
      PortData::ofValue(size.width),
      PortData::ofValue(size.height),
      PortData::ofValue(timestamp),
      keeper ? PortData::shared(std::move(keeper), frame, bytes) : PortData::noCopy(frame, bytes),
      PortData::ofValue(fpsNumerator),
      PortData::ofValue(fpsDenominator),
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
