#include "platform/ports/PortFeed.h"

#include "platform/foundation/Posix.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>

namespace fw {

namespace {

// Components up to this size are copied into the message itself.
constexpr std::size_t kSmall = 64;

struct Views {
  wire::ConstBytes parts[wire::kMaxComponents];
  std::size_t count = 0;
  std::span<const wire::ConstBytes> span() const { return {parts, count}; }
};

Views viewsOf(std::span<const PortData> components) {
  Views v;
  v.count = std::min<std::size_t>(components.size(), wire::kMaxComponents);
  for (std::size_t i = 0; i < v.count; ++i) v.parts[i] = {components[i].data(), components[i].size()};
  return v;
}

}  // namespace

// ---- MessageCopies

std::shared_ptr<std::vector<std::uint8_t>> MessageCopies::buffer() {
  // Held by nothing but this list: no message uses it any more, and only this thread can hand
  // it out again.
  for (const auto& b : kept_)
    if (b.use_count() == 1) return b;
  auto fresh = std::make_shared<std::vector<std::uint8_t>>();
  if (kept_.size() < kKept) kept_.push_back(fresh);
  return fresh;
}

std::shared_ptr<const OwnedMessage> MessageCopies::copy(std::uint32_t msgid,
                                                        std::span<const PortData> components) {
  auto message = std::make_shared<OwnedMessage>();
  message->msgid = msgid;
  message->components.reserve(components.size());
  for (const PortData& c : components) {
    if (c.isShared()) {
      // Its holder keeps it unchanged for as long as anyone shares it.
      message->components.push_back(c);
      continue;
    }
    if (c.size() <= kSmall) {
      message->components.push_back(PortData::copy(c.data(), c.size()));
      continue;
    }
    std::shared_ptr<std::vector<std::uint8_t>> b = buffer();
    b->resize(c.size());
    std::memcpy(b->data(), c.data(), c.size());
    message->components.push_back(PortData::shared(std::move(b)));
  }
  return message;
}

const std::shared_ptr<const OwnedMessage>& Offer::owned() {
  if (!owned_) owned_ = copies_.copy(msgid_, components_);
  return owned_;
}

// ---- PortFeed

PortFeed::PortFeed(std::shared_ptr<Port> port, std::chrono::milliseconds timeout, Failed failed)
    : port_(std::move(port)),
      timeout_(timeout),
      failedCallback_(std::move(failed)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PortFeed::~PortFeed() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  if (wake_) {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
}

std::uint64_t PortFeed::skipped() const {
  std::lock_guard lock(mutex_);
  return skipped_;
}

void PortFeed::startThread() {
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void PortFeed::failLocked(std::unique_lock<std::mutex>& lock) {
  (void)lock;
  failed_ = true;
  waiting_.clear();
  finished_ = given_;
  port_->shutDown();
  done_.notify_all();
}

void PortFeed::report(const Error& why) {
  if (failedCallback_) failedCallback_(port_, why);
}

std::uint64_t PortFeed::give(Offer& offer, Kind kind) {
  std::unique_lock lock(mutex_);
  const std::uint64_t number = ++given_;
  if (failed_) {
    finished_ = number;
    return number;
  }
  if (!sending_ && waiting_.empty()) {
    // Nothing ahead of it: the socket takes what it can now, straight from the caller's memory.
    const Port::Socket socket = port_->broken_ ? nullptr : port_->socket();
    const Views views = viewsOf(offer.components());
    const wire::Header header{offer.msgid(), 0, static_cast<std::uint32_t>(offer.components().size())};
    Expected<std::size_t> written = socket ? wire::writeWithoutWaiting(socket->get(), header, views.span())
                                           : Expected<std::size_t>(Error{"the connection is closed"});
    if (!written) {
      failLocked(lock);
      lock.unlock();
      report(written.error());
      return number;
    }
    if (*written == wire::messageSize(views.span())) {
      finished_ = number;
      return number;
    }
    // The deadline runs from the first byte.
    waiting_.push_back({offer.owned(), kind, number, *written, std::chrono::steady_clock::now() + timeout_});
  } else if (kind == Kind::Frame) {
    // A frame of which part went out already has to be finished first.
    if (!waiting_.empty() && waiting_.back().kind == Kind::Frame && waiting_.back().written == 0) {
      waiting_.pop_back();
      ++skipped_;
    }
    waiting_.push_back({offer.owned(), kind, number, 0, {}});
  } else {
    std::erase_if(waiting_, [&](const Job& j) {
      if (j.kind != Kind::Frame || j.written != 0) return false;
      ++skipped_;
      return true;
    });
    waiting_.push_back({offer.owned(), kind, number, 0, {}});
  }
  startThread();
  lock.unlock();
  work_.notify_one();
  return number;
}

void PortFeed::waitFor(std::uint64_t number) {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return finished_ >= number || failed_ || stopping_; });
}

void PortFeed::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    work_.wait(lock, [&] { return stopping_ || (!failed_ && !waiting_.empty()); });
    if (stopping_) break;
    Job job = std::move(waiting_.front());
    waiting_.pop_front();
    sending_ = true;
    if (job.written == 0) job.deadline = std::chrono::steady_clock::now() + timeout_;
    lock.unlock();

    const Port::Socket socket = port_->broken_ ? nullptr : port_->socket();
    const Views views = viewsOf(job.message->components);
    const wire::Header header{job.message->msgid, 0,
                              static_cast<std::uint32_t>(job.message->components.size())};
    // The timeout counts while the peer takes nothing: a client that pauses and then reads a
    // whole frame is slow, not stuck.
    const Status sent = socket ? wire::sendMessage(socket->get(), header, views.span(), job.deadline,
                                                   job.written, wake_.get(), timeout_)
                               : Status(Error{"the connection is closed"});

    lock.lock();
    sending_ = false;
    if (stopping_) {
      // Called off in the middle: what went out of it is of no use to the peer.
      if (!sent) port_->shutDown();
      break;
    }
    if (!sent) {
      failLocked(lock);
      lock.unlock();
      report(sent.error());
      lock.lock();
      continue;
    }
    finished_ = job.number;
    done_.notify_all();
  }
  done_.notify_all();
}

}  // namespace fw
