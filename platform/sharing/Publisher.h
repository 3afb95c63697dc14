#pragma once

// Publishing side of frame sharing: announces a server in this user's sources folder and hands
// frames to every reader that connects. Free of Qt; docs/frame-sharing.md describes the
// protocol it speaks.

#include "platform/foundation/Expected.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace fw::sharing {

struct PublisherOptions {
  // Shown to users; UTF-8, at most kMaxNameBytes bytes each. May be empty.
  std::string name;
  std::string appName;
  // The server's unique id (a plain token). Empty: a random one is made.
  std::string id;
  // Frame slots per reader, 2 to kMaxSlots. Framewell may hold all of them for a moment (the
  // frames it shows and sends and the newest one), and the reader is then skipped.
  std::uint32_t slotCount = 3;
  // Where the publisher says what happened to a reader (refused, dropped, and why): one line
  // each, a sentence without a program's name. Called on the thread that calls service() or
  // publishFrame(). Empty: the lines go to standard error after "frame sharing: ".
  std::function<void(const std::string&)> log;
};

// One published server. Not thread-safe: create, service, publish and destroy it on one thread.
// Destruction withdraws the entry and disconnects every reader.
class Publisher {
 public:
  // Prepares the sources folder, starts listening and then writes the entry, so that a reader
  // that sees the entry can connect. Fails with the reason when any step fails (for example an
  // id that a live publisher already holds).
  static Expected<std::unique_ptr<Publisher>> create(const PublisherOptions& options);

  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Accepts readers, reads their messages and writes what is queued for them, waiting up to
  // `timeoutMs` milliseconds (0: do not wait) for the first activity.
  void service(int timeoutMs);

  // Publishes one picture: `width` x `height` BGRA pixels, top row first, `stride` bytes from
  // one row to the next. Every reader with a free slot gets it; one without misses it.
  void publishFrame(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
                    std::uint64_t timestampNs);

  // Rewrites the entry with a new name; readers see the description change.
  Status setName(const std::string& name);

  const std::string& id() const;
  std::string entryPath() const;
  std::string socketPath() const;
  std::size_t readerCount() const;
  // Frames that some reader missed because it held every slot.
  std::uint64_t framesMissed() const;

 private:
  struct Impl;
  explicit Publisher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace fw::sharing
