#pragma once

// A frame-sharing publisher that keeps serving its readers by itself: a service thread answers
// new connections, greetings and released slots while the owner publishes from any thread. The
// installed C library and the GStreamer sink are built on it; plain C++ without Qt.

#include "platform/foundation/Expected.h"
#include "platform/sharing/Publisher.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace fw::sdk {

struct ServicedPublisherOptions {
  // Name, application name, id, slots; `publisher.log` is called with the publisher's lock held,
  // on the service thread or on a publishing thread, so it must not call back into this object.
  sharing::PublisherOptions publisher;
  // How often the service thread answers readers while nobody publishes. Publishing answers them
  // as well, so this only bounds how late a new reader is greeted between frames.
  std::chrono::milliseconds serviceInterval{20};
};

// Thread-safe: every member may be called from any thread at the same time. Destruction
// withdraws the source, disconnects the readers and joins the service thread; it must not run
// at the same time as another call.
class ServicedPublisher {
 public:
  // Publishes the source and starts the service thread; the source is listed when this returns.
  // Fails with the reason (unusable sources folder, bad name or id, id held by a live publisher).
  static Expected<std::unique_ptr<ServicedPublisher>> create(const ServicedPublisherOptions& options);

  ~ServicedPublisher();
  ServicedPublisher(const ServicedPublisher&) = delete;
  ServicedPublisher& operator=(const ServicedPublisher&) = delete;

  // One BGRA picture, top row first, `stride` bytes per row, copied before the call returns;
  // `timestampNs` is CLOCK_MONOTONIC. Fails without publishing for a size of 0 or over
  // sharing::kMaxDimension and for a stride below width * 4. Never waits for a reader.
  Status publish(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
                 std::uint64_t timestampNs);

  Status setName(const std::string& name);

  // Fixed for the publisher's life.
  const std::string& id() const { return id_; }
  std::size_t readerCount() const;
  std::uint64_t framesMissed() const;

 private:
  ServicedPublisher(std::unique_ptr<sharing::Publisher> publisher, std::chrono::milliseconds interval);
  void serve();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::unique_ptr<sharing::Publisher> publisher_;
  const std::string id_;
  const std::chrono::milliseconds interval_;
  std::thread thread_;  // last: started once everything above is set up
};

}  // namespace fw::sdk
