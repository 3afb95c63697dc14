/*
 * Puts one sharing::Publisher behind a mutex so that a background thread and the callers take
 * turns on it. The thread serves readers, then sleeps on a condition variable; that sleep releases
 * the mutex and lets publishing, renaming and the counters in. Destruction stops and joins the
 * thread before it drops the publisher.
 */
#include "sdk/ServicedPublisher.h"

#include "platform/sharing/Protocol.h"

namespace fw::sdk {

Expected<std::unique_ptr<ServicedPublisher>> ServicedPublisher::create(
    const ServicedPublisherOptions& options) {
  Expected<std::unique_ptr<sharing::Publisher>> publisher = sharing::Publisher::create(options.publisher);
  if (!publisher) return publisher.error();
  return std::unique_ptr<ServicedPublisher>(
      new ServicedPublisher(std::move(*publisher), options.serviceInterval));
}

// serve() may run before this constructor returns, so the fields it uses must be declared ahead of
// thread_. id_ reads publisher_, because the parameter has been moved from by then.
ServicedPublisher::ServicedPublisher(std::unique_ptr<sharing::Publisher> publisher,
                                     std::chrono::milliseconds interval)
    : publisher_(std::move(publisher)),
      id_(publisher_->id()),
      interval_(interval),
      thread_([this] { serve(); }) {}

ServicedPublisher::~ServicedPublisher() {
  {
    // Setting the flag under the mutex keeps serve() from testing it, missing the notification and
    // sleeping out a full interval.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  // Must follow the join, since serve() uses publisher_ without a null check.
  publisher_.reset();
}

void ServicedPublisher::serve() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // The publisher waits for nothing here: its poll would hold the lock against publishers.
    publisher_->service(0);
    // The predicate ends the wait early only for a stop; a spurious wake-up goes back to sleep.
    wake_.wait_for(lock, interval_, [this] { return stopping_; });
  }
}

Status ServicedPublisher::publish(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width,
                                  std::uint32_t height, std::uint64_t timestampNs) {
  if (pixels == nullptr || width == 0 || height == 0 || width > sharing::kMaxDimension ||
      height > sharing::kMaxDimension) {
    return Error{"a frame must be 1 to " + std::to_string(sharing::kMaxDimension) + " pixels wide and high"};
  }
  if (stride < std::size_t(width) * 4) return Error{"the stride is shorter than a row of pixels"};
  std::lock_guard lock(mutex_);
  // Slots handed back since the last frame become free before this one looks for one.
  publisher_->service(0);
  publisher_->publishFrame(pixels, stride, width, height, timestampNs);
  return {};
}

Status ServicedPublisher::setName(const std::string& name) {
  std::lock_guard lock(mutex_);
  return publisher_->setName(name);
}

std::size_t ServicedPublisher::readerCount() const {
  std::lock_guard lock(mutex_);
  return publisher_->readerCount();
}

std::uint64_t ServicedPublisher::framesMissed() const {
  std::lock_guard lock(mutex_);
  return publisher_->framesMissed();
}

}  // namespace fw::sdk
