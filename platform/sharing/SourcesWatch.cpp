/*
 * Runs a poll loop on one thread over an eventfd, which other threads use to wake it, and an
 * inotify descriptor. Names from events and from folder scans go through named() to lookAt(),
 * which turns the state of an entry's file and lock into changes of sources_. Ended connections
 * arrive through a queue and hide publishers there. The listener gets the resulting list at the
 * end of a loop pass, and a periodic sweep checks locks and leftovers.
 */
#include "platform/sharing/SourcesWatch.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/LogThrottle.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/sharing/EndedConnections.h"
#include "platform/sharing/Protocol.h"
#include "platform/sharing/SourceEntry.h"
#include "platform/sharing/SourceList.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace fw::sharing {

namespace {

using Clock = std::chrono::steady_clock;

// The two SELF events concern the folder itself; the others concern names in it. IN_Q_OVERFLOW and
// IN_IGNORED, which readEvents() also tests, are delivered without being asked for.
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE |
                                  IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

// Owns all state of the watch. start() must finish on the constructing thread before run() begins
// on the other, since both use the same members without a lock. After that, other threads touch
// only stopping_, wake_ and, under endedMutex_, ended_.
class SourcesWatch::Watcher {
 public:
  Watcher(QString folder, Listener listener, const SourcesWatchTimes& times)
      : folder_(std::move(folder)),
        folderBytes_(QFile::encodeName(folder_)),
        listener_(std::move(listener)),
        times_(times),
        wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        throttle_(times.log.burst, times.log.interval, times.log.clock),
        leftovers_(folderBytes_, times.entryGrace, times.draftGrace) {}

  // The first look, on the constructing thread.
  ServerDescriptionList start() {
    if (openFolder()) fullScan();
    // The caller gets this first list as the return value, so the change is cleared and run() does
    // not publish it a second time.
    sources_.takeChanged();
    return sources_.list();
  }

  void run() {
    auto nextSweep = Clock::now() + times_.sweep;
    while (!stopping_) {
      auto deadline = nextSweep;
      for (const auto& [id, when] : soon_) deadline = std::min(deadline, when);
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
      ::poll(fds, inotify_ ? 2 : 1, int(std::max<std::int64_t>(wait.count() + 1, 0)));
      if (stopping_) return;
      if ((fds[0].revents & POLLIN) != 0) takeEndedConnections();
      if (inotify_ && (fds[1].revents & POLLIN) != 0) readEvents();
      const auto now = Clock::now();
      for (auto it = soon_.begin(); it != soon_.end();) {
        if (it->second > now) {
          ++it;
          continue;
        }
        // The id is copied and its element erased before the look, because lookAt() may itself
        // erase this id from soon_, which would leave the iterator dangling.
        const QString id = it->first;
        it = soon_.erase(it);
        lookAt(id, false);
      }
      if (now >= nextSweep) {
        sweep();
        // Counted from now and not from the missed deadline, so a late pass is not followed by a
        // burst of sweeps.
        nextSweep = now + times_.sweep;
      }
      // Once per pass, so several changes handled together reach the listener as one list.
      publishIfChanged();
    }
  }

  void requestStop() {
    // Set before the wake, so the thread finds it when poll() returns.
    stopping_ = true;
    wake();
  }

  void connectionEnded(const EndedConnection& ended) {
    {
      std::lock_guard lock(endedMutex_);
      ended_.push_back(ended);
    }
    wake();
  }

 private:
  void wake() {
    const std::uint64_t one = 1;
    // The result can be ignored when the counter is full: the descriptor is then readable already,
    // and the thread wakes anyway.
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof(one));
  }

  void takeEndedConnections() {
    std::uint64_t count = 0;
    // Reading resets the counter, so many wakes cost one pass. It comes before the swap: a
    // connection reported in between is either taken now or leaves the eventfd readable for the
    // next pass. In the other order its wake could be consumed while it stayed queued.
    [[maybe_unused]] const ssize_t n = ::read(wake_.get(), &count, sizeof(count));
    std::vector<EndedConnection> ended;
    {
      std::lock_guard lock(endedMutex_);
      ended.swap(ended_);
    }
    // Done outside the lock, since hide() looks at the file system and reporting threads should
    // not wait for that.
    for (const EndedConnection& e : ended) hide(e);
  }

  void log(const QString& kind, const QString& line) {
    const LogThrottle::Admission admission = throttle_.admit(kind.toStdString());
    // The count of suppressed lines is written before the new line of the same kind.
    if (admission.heldBack != 0) logHeldBack(kind.toStdString(), admission.heldBack);
    if (admission.write) systemLog(QStringLiteral("Frame sharing: ") + line);
  }

  void logHeldBack(const std::string& kind, std::uint64_t count) {
    systemLog(QStringLiteral("Frame sharing: %1 more lines like \"%2\" in the last %3 s")
                  .arg(count)
                  .arg(QString::fromStdString(kind))
                  .arg(double(throttle_.interval().count()) / 1000.0));
  }

  void refuse(const QString& name, const QString& reason) {
    // The kind leaves out the name, so entries refused for the same reason share one throttle
    // count, however many files there are.
    log(QStringLiteral("ignoring source entry: ") + reason,
        QStringLiteral("ignoring source entry %1: %2").arg(name, reason));
  }

  // Returns true even when inotify is unavailable; the folder is then open but inotify_ is empty.
  // The watch is added here, before the caller scans, so a file created during the scan still
  // raises an event.
  bool openFolder() {
    if (const Expected<std::string> ready = prepareSourcesFolder(false); !ready) {
      if (!folderReported_) {
        systemLog(QStringLiteral("Frame sharing: not listing sources: %1")
                      .arg(QString::fromStdString(ready.error().message)));
      }
      // Keeps a folder that stays unusable from being reported at each sweep; reset once it is
      // ready again.
      folderReported_ = true;
      return false;
    }
    folderReported_ = false;
    folderFd_ = UniqueFd(::open(folderBytes_.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folderFd_) return false;
    inotify_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_ || ::inotify_add_watch(inotify_.get(), folderBytes_.constData(), kEvents) < 0) {
      systemLog(QStringLiteral("Frame sharing: cannot watch %1; looking at it every %2 ms")
                    .arg(folder_)
                    .arg(times_.sweep.count()));
      inotify_.reset();
    }
    return true;
  }

  // Clearing sources_ counts as a change if anything was listed, so the listener then gets an
  // empty list. soon_ must be emptied too, because run() would otherwise call lookAt() with no
  // folder open.
  void closeFolder() {
    folderFd_.reset();
    inotify_.reset();
    sources_.clear();
    unlocked_.clear();
    soon_.clear();
  }

  void fullScan() {
    DIR* dir = ::fdopendir(::dup(folderFd_.get()));
    if (dir == nullptr) return;
    std::set<QString> seen;
    // Servers that appear together are listed oldest first.
    sources_.beginBatch();
    while (const dirent* e = ::readdir(dir)) {
      const QByteArray name(e->d_name);
      if (name == "." || name == "..") continue;
      if (name.endsWith(".json") && !name.startsWith('.')) seen.insert(QFile::decodeName(name.chopped(5)));
      named(name, 0);
    }
    ::closedir(dir);
    for (const QString& id : sources_.ids()) {
      if (seen.count(id) == 0) sources_.drop(id);
    }
    sources_.endBatch();
  }

  void readEvents() {
    alignas(inotify_event) char buffer[16 * 1024];
    bool rescan = false;
    for (;;) {
      const ssize_t n = ::read(inotify_.get(), buffer, sizeof(buffer));
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Records vary in length: a 16-byte header followed by `len` bytes of name with its zero
        // padding. With a len of 16 the next record starts 32 bytes on.
        at += ssize_t(sizeof(inotify_event) + event->len);
        if ((event->mask & IN_Q_OVERFLOW) != 0) rescan = true;
        if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
          // The folder itself went: it is looked for again at the next sweep.
          closeFolder();
          // The descriptor is closed now and the rest of the buffer concerns the old folder, so
          // neither may be used further.
          return;
        }
        if (event->len > 0) named(QByteArray(event->name), event->mask);
      }
    }
    if (rescan) fullScan();
  }

  // Something happened to `name` (`mask`: the events; 0 when found by a scan).
  void named(const QByteArray& name, std::uint32_t mask) {
    const bool gone = (mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
    if (name.startsWith('.')) {
      if (!gone) leftovers_.add(name);
      return;
    }
    const bool entry = name.endsWith(".json");
    if (!entry && !name.endsWith(".sock")) return;
    // Both suffixes are five characters long, so "cam.json" and "cam.sock" both give "cam".
    const QString id = QFile::decodeName(name.chopped(5));
    if (!isServerId(id.toStdString())) {
      if (!entry) return;
      if (gone) {
        badNames_.erase(name);
      } else if (badNames_.insert(name).second) {
        refuse(QString::fromUtf8(name.toPercentEncoding()),
               QStringLiteral("its file name is not a plain token"));
      }
      return;
    }
    if (!entry) {
      if (!gone && !sources_.describes(id)) leftovers_.add(name);
      return;
    }
    lookAt(id, true);
    // The kernel reports the close of a dead publisher's entry just before it drops the lock.
    if ((mask & IN_CLOSE_WRITE) != 0 && sources_.knownVersion(id)) soon_[id] = Clock::now() + times_.recheck;
  }

  void lookAt(const QString& id, bool fromEvent) {
    const std::optional<FileVersion> known = sources_.knownVersion(id);
    EntryLook look = lookAtEntry(folderFd_.get(), id, known);
    switch (look.state) {
      case EntryLook::State::Missing:
        sources_.drop(id);
        unlocked_.erase(id);
        soon_.erase(id);
        // The entry may have gone without its socket, so the socket is queued for the sweep to
        // judge.
        if (fromEvent) leftovers_.add(QFile::encodeName(id) + ".sock");
        return;
      case EntryLook::State::Refused:
        // An empty file is one still being written, by a writer that locks before it writes.
        if ((!known || *known != look.version) && look.version.size > 0) {
          refuse(QFile::decodeName(QFile::encodeName(id) + ".json"), look.reason);
        }
        sources_.refused(id, look.version);
        return;
      case EntryLook::State::Unlocked:
        sources_.drop(id);
        soon_.erase(id);
        // With a grace of 1 s, an entry changed 0.4 s ago is kept in unlocked_ for the next sweep,
        // while one changed 1 s ago or earlier is removed below.
        if (realtimeNanoseconds() - look.version.changedNs <
            std::chrono::nanoseconds(times_.entryGrace).count()) {
          unlocked_.insert(id);
          return;
        }
        unlocked_.erase(id);
        // The socket first: once the entry is gone, what could be removed of the two is.
        if (removeDeadSocket(folderBytes_, folderFd_.get(), QFile::encodeName(id) + ".sock") ==
            Leftover::Waiting) {
          // The entry is removed next and can no longer lead to this socket, so leftovers_ has to
          // remember it.
          leftovers_.add(QFile::encodeName(id) + ".sock");
        }
        removeStaleEntry(folderFd_.get(), id, look.version);
        return;
      case EntryLook::State::Live:
        unlocked_.erase(id);
        // The socket is read at each look, even when the file is unchanged, because a new socket
        // is what ends the hiding of an id.
        sources_.live(id, look.version, std::move(look.description), socketVersion(folderFd_.get(), id));
        return;
    }
  }

  // A client's connection to the publisher behind `ended.socket` is gone: that publisher is not
  // listed again (it broke the protocol, or closed on its readers); one that binds a new socket
  // under the id is.
  void hide(const EndedConnection& ended) {
    // If the id has a new socket by now, the report concerns an earlier publisher and must not
    // hide its successor.
    if (folderFd_ && socketVersion(folderFd_.get(), ended.id) == ended.socket)
      sources_.hide(ended.id, ended.socket);
  }

  void sweep() {
    if (!folderFd_ || !prepareSourcesFolder(false)) {
      closeFolder();
      if (openFolder()) fullScan();
    } else if (!inotify_) {
      fullScan();
    }
    if (!folderFd_) return;
    // A copy of both sets, because lookAt() adds to and erases from them during the loop.
    std::vector<QString> ids = sources_.ids();
    ids.insert(ids.end(), unlocked_.begin(), unlocked_.end());
    for (const QString& id : ids) lookAt(id, false);
    leftovers_.sweep(folderFd_.get(), [this](const QString& id) { return sources_.describes(id); });
    // log() gives a count only when another line of its kind comes; this writes the counts of
    // kinds that have gone quiet.
    for (const LogThrottle::HeldBack& held : throttle_.takeHeldBack()) logHeldBack(held.key, held.count);
  }

  void publishIfChanged() {
    if (sources_.takeChanged()) listener_(sources_.list());
  }

  QString folder_;
  QByteArray folderBytes_;
  Listener listener_;
  SourcesWatchTimes times_;
  UniqueFd wake_;
  UniqueFd folderFd_;
  UniqueFd inotify_;
  std::atomic<bool> stopping_{false};
  LogThrottle throttle_;
  bool folderReported_ = false;

  std::mutex endedMutex_;
  std::vector<EndedConnection> ended_;  // reported, not yet taken; guarded by endedMutex_
  SourceList sources_;
  std::set<QString> unlocked_;                 // young unlocked entries: looked at again at each sweep
  std::map<QString, Clock::time_point> soon_;  // entries to look at again shortly
  Leftovers leftovers_;
  std::set<QByteArray> badNames_;  // entries whose names were refused, while they exist
};

SourcesWatch::SourcesWatch(QString folder, Listener listener, const SourcesWatchTimes& times)
    : watcher_(std::make_unique<Watcher>(std::move(folder), std::move(listener), times)) {
  firstList_ = watcher_->start();
  // Started last, when firstList_ is set. The thread holds a plain pointer, so it must be joined
  // before watcher_ is destroyed, which the destructor ensures through stop().
  thread_ = std::thread([watcher = watcher_.get()] { watcher->run(); });
}

SourcesWatch::~SourcesWatch() { stop(); }

void SourcesWatch::connectionEnded(const EndedConnection& ended) { watcher_->connectionEnded(ended); }

void SourcesWatch::stop() {
  // Makes a second call, such as the destructor's after an explicit stop(), do nothing. The
  // listener must not call stop(), as the thread would then join itself.
  if (!thread_.joinable()) return;
  watcher_->requestStop();
  thread_.join();
}

}  // namespace fw::sharing
