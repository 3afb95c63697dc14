#pragma once

// Sending to one connection on a thread of its own, so that a peer that reads slowly holds up
// only itself. Frames go newest first: a frame that has not begun to go out when a newer one
// comes is dropped for it, so a peer that is behind skips to the newest frame and never gets old
// ones queued up. Other messages go out in order, each after what was given before it. A peer
// that takes nothing of a message for the feed's timeout (from its first byte, or from the last
// bytes the peer took) is stuck: that ends the connection, and the feed reports it once.
//
// Giving a message never waits for the peer: what the socket takes at once is written from the
// caller's memory on the caller's thread; the rest goes out from a copy on the feed's thread.

#include "platform/foundation/Expected.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/ports/Port.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace fw {

// A message that owns its bytes; shared by every feed that sends it, never changed.
struct OwnedMessage {
  std::uint32_t msgid = 0;
  std::vector<PortData> components;
};

// Owned copies of messages. Components shared already (PortData::shared) are shared, not copied.
// The buffers of large components are used again once no feed holds them any more, so that
// steady traffic neither allocates nor touches fresh pages. One thread.
class MessageCopies {
 public:
  std::shared_ptr<const OwnedMessage> copy(std::uint32_t msgid, std::span<const PortData> components);

  // Buffers kept for use again; more than this in use at once are allocated and freed.
  static constexpr std::size_t kKept = 8;

 private:
  std::shared_ptr<std::vector<std::uint8_t>> buffer();

  std::vector<std::shared_ptr<std::vector<std::uint8_t>>> kept_;
};

// A message given to several feeds: the caller's view of it, and its copy, made once when the
// first feed needs one. Lives for one call on the sending thread.
class Offer {
 public:
  Offer(MessageCopies& copies, std::uint32_t msgid, std::span<const PortData> components)
      : copies_(copies), msgid_(msgid), components_(components) {}
  std::uint32_t msgid() const { return msgid_; }
  std::span<const PortData> components() const { return components_; }
  const std::shared_ptr<const OwnedMessage>& owned();

 private:
  MessageCopies& copies_;
  std::uint32_t msgid_;
  std::span<const PortData> components_;
  std::shared_ptr<const OwnedMessage> owned_;
};

class PortFeed {
 public:
  // Called once, on whichever thread found it (the giving one or the feed's), when the
  // connection failed: a message did not go out whole in time, the peer went away, or the port
  // was closed already. The connection is shut down by then. Must not destroy the feed.
  using Failed = std::function<void(const std::shared_ptr<Port>& port, const Error& why)>;

  PortFeed(std::shared_ptr<Port> port, std::chrono::milliseconds timeout, Failed failed);
  // Ends the thread at once; a message still going out is abandoned, and the connection with it.
  ~PortFeed();
  PortFeed(const PortFeed&) = delete;
  PortFeed& operator=(const PortFeed&) = delete;

  enum class Kind {
    Frame,    // replaces a frame that has not begun to go out
    Message,  // goes out after everything given before; frames still waiting are dropped
  };
  // Gives the message to the connection; returns its number for waitFor(). One giving thread at
  // a time.
  std::uint64_t give(Offer& offer, Kind kind);
  // Waits until message `number` and everything before it went out, were dropped, or the
  // connection failed: at most the timeout for each of those still to go.
  void waitFor(std::uint64_t number);

  // Frames dropped for a newer one.
  std::uint64_t skipped() const;
  const std::shared_ptr<Port>& port() const { return port_; }

 private:
  struct Job {
    std::shared_ptr<const OwnedMessage> message;
    Kind kind = Kind::Frame;
    std::uint64_t number = 0;
    std::size_t written = 0;  // bytes that went out before the feed's thread took it
    std::chrono::steady_clock::time_point deadline{};
  };

  void run();
  // Marks the feed failed and shuts the connection down; with mutex_ held. The caller then
  // reports `why` with report() once the lock is released.
  void failLocked(std::unique_lock<std::mutex>& lock);
  void report(const Error& why);
  void startThread();

  const std::shared_ptr<Port> port_;
  const std::chrono::milliseconds timeout_;
  Failed failedCallback_;
  UniqueFd wake_;  // readable once the feed is to end
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Job> waiting_;
  bool sending_ = false;  // the feed's thread has a message going out
  bool failed_ = false;
  bool stopping_ = false;
  std::uint64_t given_ = 0;  // the last number handed out
  std::uint64_t finished_ = 0;
  std::uint64_t skipped_ = 0;
  std::thread thread_;
};

}  // namespace fw
