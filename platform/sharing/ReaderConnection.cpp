/*
 * Keeps a reader connected to one server's socket until it is stopped. run() waits for a socket
 * version it has not finished with; serve() connects to it and loops over poll(), reading
 * messages, passing frames on and returning slots. Frames go to the main thread through
 * core_->newest and a call of report_, and slots come back through core_->releases and the wake
 * descriptor. core_->mutex guards these shared fields, while link_ holds the state of the current
 * connection and exists only during serve().
 */
#include "platform/sharing/ReaderConnection.h"

#include "platform/foundation/Posix.h"
#include "platform/foundation/SystemLog.h"
#include "platform/sharing/EndedConnections.h"

#include <QFile>

#include <poll.h>
#include <sys/inotify.h>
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
// How often the socket is looked at when the folder cannot be watched.
constexpr int kLookIntervalMs = 250;

// The descriptor must be non-blocking, since the loop ends with the read that finds nothing.
void drain(int fd) {
  char buffer[4096];
  while (::read(fd, buffer, sizeof(buffer)) > 0) {
  }
}

}  // namespace

// Watches the folder rather than the socket, because the name may not exist yet and a new
// publisher renames another file onto it. For /a/b.sock the folder is /a and the name b.sock. If
// the watch fails, watch_ stays empty and the loops look every 250 ms instead. socketPath_ is read
// through the member core_, as the parameter is already moved from, so core_ must be declared
// first.
ReaderConnection::ReaderConnection(std::shared_ptr<ClientCore> core, std::function<void()> report)
    : core_(std::move(core)), report_(std::move(report)), socketPath_(QFile::encodeName(core_->socketPath)) {
  const qsizetype slash = socketPath_.lastIndexOf('/');
  socketName_ = socketPath_.mid(slash + 1);
  watch_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (watch_ &&
      ::inotify_add_watch(watch_.get(), socketPath_.left(slash).constData(), IN_CREATE | IN_MOVED_TO) < 0) {
    watch_.reset();
  }
}

void ReaderConnection::log(const QString& what) const {
  systemLog(QStringLiteral("Frame sharing: server %1 %2").arg(core_->id, what));
}

bool ReaderConnection::stopped() {
  std::lock_guard lock(core_->mutex);
  return core_->stopped;
}

// ended holds the version whose connection ended last, so that the same socket is not tried over
// and over. If version A ended, the loop waits while A is still there and connects once B takes
// its name. Replaced leaves ended alone and looks again at once.
void ReaderConnection::run() {
  std::optional<FileVersion> ended;
  bool missingSaid = false;
  for (;;) {
    if (stopped()) return;
    const std::optional<FileVersion> instance = socketVersionAt(socketPath_);
    if (instance && instance != ended) {
      if (ended) log(QStringLiteral("was published again; connecting to it"));
      switch (serve(*instance)) {
        case End::Stopped:
          return;
        case End::Replaced:
          continue;
        case End::Ended:
          ended = instance;
          reportEndedConnection({core_->id, *instance});
          break;
      }
    } else if (!instance && !ended && !missingSaid) {
      log(QStringLiteral("is out of reach: it has no socket"));
      missingSaid = true;
    }
    if (!waitForChange()) return;
  }
}

// True when the socket is worth another look, false on stop. With a watch it sleeps until an event
// names the socket; without one it returns when poll() times out.
bool ReaderConnection::waitForChange() {
  for (;;) {
    pollfd fds[2] = {{core_->wake.get(), POLLIN, 0}, {watch_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, watch_ ? 2 : 1, watch_ ? -1 : kLookIntervalMs);
    if (stopped()) return false;
    if ((fds[0].revents & POLLIN) != 0) {
      drain(core_->wake.get());
      // Slots of a connection that is gone have nowhere to go.
      std::lock_guard lock(core_->mutex);
      core_->releases.clear();
    }
    if (!watch_) {
      if (ready == 0) return true;
      continue;
    }
    if ((fds[1].revents & POLLIN) == 0) continue;
    alignas(inotify_event) char buffer[4096];
    bool named = false;
    for (ssize_t n; (n = ::read(watch_.get(), buffer, sizeof(buffer))) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Events vary in length: a 16-byte header with a name padded to 16 bytes advances by 32.
        at += ssize_t(sizeof(inotify_event) + event->len);
        // A queue overflow means that events were lost, perhaps the one for this socket, so it
        // counts as a match.
        named = named || (event->len > 0 && socketName_ == event->name) || (event->mask & IN_Q_OVERFLOW) != 0;
      }
    }
    if (named) return true;
  }
}

// Also true when the name is gone, since an empty version differs from instance.
bool ReaderConnection::replaced(const FileVersion& instance) {
  return socketVersionAt(socketPath_) != instance;
}

ReaderConnection::End ReaderConnection::serve(const FileVersion& instance) {
  // The fresh number tells this connection's releases from those of earlier ones, which
  // sendPendingReleases() drops.
  link_.emplace(Link{++links_, {}, {}, {}, ReaderSession(core_->id.toStdString()), {}});
  const auto finish = [this](End end) {
    link_.reset();
    return end;
  };
  if (!connectTo(instance)) return finish(stopped() ? End::Stopped : End::Ended);
  // The name may have moved on to another publisher while this one was reached.
  if (replaced(instance)) return finish(End::Replaced);
  link_->out.queue(MessageType::Hello, HelloMessage{}.encode());
  for (;;) {
    Link& link = *link_;
    pollfd fds[3] = {{link.socket.get(), static_cast<short>(POLLIN | (link.out.empty() ? 0 : POLLOUT)), 0},
                     {core_->wake.get(), POLLIN, 0},
                     {watch_.get(), POLLIN, 0}};
    if (::poll(fds, watch_ ? 3 : 2, watch_ ? -1 : kLookIntervalMs) < 0 && errno != EINTR) {
      return finish(End::Ended);
    }
    // Drained before the shared state is read: a wake that comes in between makes the next poll()
    // return at once, whereas draining afterwards could swallow it.
    if ((fds[1].revents & POLLIN) != 0) drain(core_->wake.get());
    bool notify = false;
    {
      std::lock_guard lock(core_->mutex);
      if (core_->stopped) return finish(End::Stopped);
      // A frame came in while four calls were outstanding; its postponed call is made now that the
      // count has fallen.
      if (core_->deferred && core_->outstanding < kMaxOutstandingNotices) {
        core_->deferred = false;
        ++core_->outstanding;
        notify = true;
      }
    }
    sendPendingReleases();
    // Called without the mutex held, so that the callback may lock it.
    if (notify) report_();
    if (!watch_ || (fds[2].revents & POLLIN) != 0) {
      if (watch_) drain(watch_.get());
      // Only a new publisher of the id renames its socket into place, once the old one is gone.
      if (replaced(instance)) {
        log(QStringLiteral("was published again; connecting to it"));
        return finish(End::Replaced);
      }
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !readMessages()) return finish(End::Ended);
    const Expected<MessageWriter::Flush> sent = link.out.flush(link.socket.get());
    if (!sent) {
      log(QStringLiteral("lost the connection (%1)").arg(QString::fromStdString(sent.error().message)));
      return finish(End::Ended);
    }
    if (*sent == MessageWriter::Flush::Closed) {
      log(QStringLiteral("closed the connection"));
      return finish(End::Ended);
    }
    if (link.out.queuedBytes() > kMaxQueuedBytes) {
      log(QStringLiteral("dropped: it does not read its socket"));
      return finish(End::Ended);
    }
  }
}

void ReaderConnection::sendPendingReleases() {
  std::vector<SlotRelease> releases;
  {
    std::lock_guard lock(core_->mutex);
    // Swapped out so that the lock is not held while messages are queued.
    releases.swap(core_->releases);
  }
  for (const SlotRelease& r : releases) {
    if (r.link == link_->number) release(r.slot);
  }
}

bool ReaderConnection::connectTo(const FileVersion& instance) {
  if (const Expected<std::string> folder = prepareSourcesFolder(false); !folder) {
    log(QStringLiteral("is out of reach: %1").arg(QString::fromStdString(folder.error().message)));
    return false;
  }
  const Expected<posix::UnixAddress> address = posix::unixAddress(socketPath_.toStdString());
  if (!address) {
    log(QStringLiteral("is out of reach: %1").arg(QString::fromStdString(address.error().message)));
    return false;
  }
  UniqueFd& socket = link_->socket;
  const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  for (;;) {
    socket = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) return false;
    if (::connect(socket.get(), address->get(), address->length) == 0) break;
    // A full backlog refuses a non-blocking connect with EAGAIN: try again for a while, without
    // ever blocking a stop().
    if (errno != EAGAIN || std::chrono::steady_clock::now() > deadline || replaced(instance)) {
      log(QStringLiteral("is out of reach: %1").arg(QString::fromStdString(posix::errnoText("connect"))));
      return false;
    }
    // Waiting on the wake descriptor instead of sleeping lets a stop cut the 20 ms pause short. It
    // is not drained here, so serve() still sees the signal.
    pollfd wake{core_->wake.get(), POLLIN, 0};
    ::poll(&wake, 1, 20);
    if (stopped()) return false;
  }
  if (!posix::peerIsSameUser(socket.get())) {
    log(QStringLiteral("refused: it runs as another user"));
    return false;
  }
  return true;
}

bool ReaderConnection::readMessages() {
  Link& link = *link_;
  const Expected<MessageReader::Stream> stream = link.in.readFrom(link.socket.get());
  if (!stream) {
    log(QStringLiteral("dropped: %1").arg(QString::fromStdString(stream.error().message)));
    return false;
  }
  // Messages that arrived together with the close are handled before it is reported, so the last
  // frames still get through.
  const Status taken = takeMessages(
      link.in, link.session,
      {[this](const PoolMessage& pool, SharedMemory memory) { takePool(pool, std::move(memory)); },
       [this](const FrameMessage& frame) { takeFrame(frame); }});
  if (!taken) {
    log(QStringLiteral("dropped: %1").arg(QString::fromStdString(taken.error().message)));
    return false;
  }
  if (*stream == MessageReader::Stream::Closed) {
    log(QStringLiteral("closed the connection"));
    return false;
  }
  return true;
}

void ReaderConnection::takePool(const PoolMessage& pool, SharedMemory memory) {
  // A new object rather than a change to the old one, which a pending frame may still refer to.
  auto mapped = std::make_shared<MappedPool>();
  mapped->memory = std::move(memory);
  mapped->pool = pool;
  link_->pool = std::move(mapped);
}

void ReaderConnection::takeFrame(const FrameMessage& frame) {
  bool notify = false;
  std::optional<FrameMessage> replacedFrame;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->stopped) return;
    // The newest frame replaces one that the main thread has not taken yet.
    if (core_->newest && core_->newest->pool == link_->pool) replacedFrame = core_->newest->frame;
    core_->newest = PendingFrame{link_->pool, frame, link_->number};
    // With four calls outstanding, a fifth frame is stored without a call, and deferred makes
    // serve() call once the count is down to three.
    if (core_->outstanding < kMaxOutstandingNotices) {
      ++core_->outstanding;
      notify = true;
    } else {
      core_->deferred = true;
    }
  }
  if (replacedFrame) release({replacedFrame->generation, replacedFrame->slot});
  if (notify) report_();
}

// Queues the message without sending it; the flush in serve() does that. Nothing is queued for a
// slot whose release the session turns down.
void ReaderConnection::release(const ReleaseMessage& r) {
  if (link_->session.release(r)) link_->out.queue(MessageType::Release, r.encode());
}

}  // namespace fw::sharing
