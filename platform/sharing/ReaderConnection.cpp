#include "platform/sharing/ReaderConnection.h"

#include "platform/foundation/Posix.h"
#include "platform/foundation/SystemLog.h"

#include <QFile>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace fw::sharing {

namespace {

// Handler calls whose newFrameImage() has not come yet. Past this many, new frames are still
// taken in (the newest replaces the previous) but the next call waits until the main thread
// catches up, so that a publisher cannot flood the main queue.
constexpr int kMaxOutstandingNotices = 4;
constexpr auto kConnectPatience = std::chrono::seconds(2);

}  // namespace

void ReaderConnection::log(const QString& what) const {
  systemLog(QStringLiteral("Frame sharing: server %1 %2").arg(core_->id, what));
}

bool ReaderConnection::stopped() {
  std::lock_guard lock(core_->mutex);
  return core_->stopped;
}

void ReaderConnection::run() {
  if (!connectToServer()) return;
  out_.queue(MessageType::Hello, HelloMessage{}.encode());
  for (;;) {
    pollfd fds[2] = {{socket_.get(), static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0},
                     {core_->wake.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(core_->wake.get(), &count, sizeof(count));
    }
    bool notify = false;
    {
      std::lock_guard lock(core_->mutex);
      if (core_->stopped) return;
      if (core_->deferred && core_->outstanding < kMaxOutstandingNotices) {
        core_->deferred = false;
        ++core_->outstanding;
        notify = true;
      }
    }
    sendPendingReleases();
    if (notify) report_();
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !readMessages()) return;
    const Expected<MessageWriter::Flush> sent = out_.flush(socket_.get());
    if (!sent) {
      log(QStringLiteral("lost the connection (%1)").arg(QString::fromStdString(sent.error().message)));
      return;
    }
    if (*sent == MessageWriter::Flush::Closed) {
      log(QStringLiteral("closed the connection"));
      return;
    }
    if (out_.queuedBytes() > kMaxQueuedBytes) {
      log(QStringLiteral("dropped: it does not read its socket"));
      return;
    }
  }
}

void ReaderConnection::sendPendingReleases() {
  std::vector<ReleaseMessage> releases;
  {
    std::lock_guard lock(core_->mutex);
    releases.swap(core_->releases);
  }
  for (const ReleaseMessage& r : releases) release(r);
}

bool ReaderConnection::connectToServer() {
  if (const Expected<std::string> folder = prepareSourcesFolder(false); !folder) {
    log(QStringLiteral("is out of reach: %1").arg(QString::fromStdString(folder.error().message)));
    return false;
  }
  const Expected<posix::UnixAddress> address =
      posix::unixAddress(QFile::encodeName(core_->socketPath).toStdString());
  if (!address) {
    log(QStringLiteral("is out of reach: %1").arg(QString::fromStdString(address.error().message)));
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  for (;;) {
    socket_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket_) return false;
    if (::connect(socket_.get(), address->get(), address->length) == 0) break;
    // A full backlog refuses a non-blocking connect with EAGAIN: try again for a while, without
    // ever blocking a stop().
    if (errno != EAGAIN || std::chrono::steady_clock::now() > deadline) {
      log(QStringLiteral("is out of reach: %1").arg(QString::fromStdString(posix::errnoText("connect"))));
      return false;
    }
    pollfd wake{core_->wake.get(), POLLIN, 0};
    ::poll(&wake, 1, 20);
    if (stopped()) return false;
  }
  if (!posix::peerIsSameUser(socket_.get())) {
    log(QStringLiteral("refused: it runs as another user"));
    return false;
  }
  return true;
}

bool ReaderConnection::readMessages() {
  const Expected<MessageReader::Stream> stream = in_.readFrom(socket_.get());
  if (!stream) {
    log(QStringLiteral("dropped: %1").arg(QString::fromStdString(stream.error().message)));
    return false;
  }
  for (;;) {
    Expected<std::optional<Message>> m = in_.next();
    if (!m) {
      log(QStringLiteral("dropped: %1").arg(QString::fromStdString(m.error().message)));
      return false;
    }
    if (!*m) break;
    if (const Status handled = handle(**m); !handled) {
      log(QStringLiteral("dropped: %1").arg(QString::fromStdString(handled.error().message)));
      return false;
    }
  }
  if (*stream == MessageReader::Stream::Closed) {
    log(QStringLiteral("closed the connection"));
    return false;
  }
  return true;
}

Status ReaderConnection::handle(const Message& m) {
  const Expected<ReaderEvent> event = session_.receive(m.type, m.payload);
  if (!event) return event.error();
  switch (event->kind) {
    case ReaderEvent::Kind::Nothing:
      return {};
    case ReaderEvent::Kind::Pool:
      return takePool(event->pool);
    case ReaderEvent::Kind::Frame:
      takeFrame(event->frame);
      return {};
  }
  return {};
}

Status ReaderConnection::takePool(const PoolMessage& pool) {
  std::optional<UniqueFd> fd = in_.takeFd();
  if (!fd) return Error{"sent a pool without its memory"};
  // Bounded by PoolMessage::check().
  const std::uint64_t bytes = pool.slotBytes * pool.slotCount;
  Expected<SharedMemory> memory = SharedMemory::mapSealed(std::move(*fd), std::size_t(bytes));
  if (!memory) return Error{"sent unusable frame memory (" + memory.error().message + ")"};
  auto mapped = std::make_shared<MappedPool>();
  mapped->memory = std::move(*memory);
  mapped->pool = pool;
  pool_ = std::move(mapped);
  return {};
}

void ReaderConnection::takeFrame(const FrameMessage& frame) {
  bool notify = false;
  std::optional<FrameMessage> replaced;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->stopped) return;
    // The newest frame replaces one that the main thread has not taken yet.
    if (core_->newest && core_->newest->pool == pool_) replaced = core_->newest->frame;
    core_->newest = PendingFrame{pool_, frame};
    if (core_->outstanding < kMaxOutstandingNotices) {
      ++core_->outstanding;
      notify = true;
    } else {
      core_->deferred = true;
    }
  }
  if (replaced) release({replaced->generation, replaced->slot});
  if (notify) report_();
}

void ReaderConnection::release(const ReleaseMessage& r) {
  if (session_.release(r)) out_.queue(MessageType::Release, r.encode());
}

}  // namespace fw::sharing
