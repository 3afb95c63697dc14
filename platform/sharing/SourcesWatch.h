#pragma once

// The server directory's watch over the sources folder, on a thread of its own so that none of
// it runs on the main thread: inotify names each entry that changes, and only that entry is
// looked at again; the locks of listed entries are checked at a slow pace for publishers that
// died without a word, and what dead publishers left is removed. A publisher whose client
// connection ended is not listed until the server is published again. Part of the directory's
// inside.

#include "platform/foundation/LogThrottle.h"
#include "platform/sharing/EndedConnections.h"
#include "platform/sharing/ServerDescription.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace fw::sharing {

struct SourcesWatchTimes {
  // How often every listed entry's lock is checked, and leftovers are looked at again. A killed
  // publisher's entry usually goes at once: the kernel closes its file, which inotify reports.
  std::chrono::milliseconds sweep{1000};
  // How soon an entry whose file was closed is looked at again (its lock goes just after).
  std::chrono::milliseconds recheck{50};
  // An unlocked entry or a socket without an entry this young may still be in the making by a
  // publisher that writes before it locks; older ones are removed.
  std::chrono::seconds entryGrace{1};
  // The same for hidden drafts.
  std::chrono::seconds draftGrace{10};
  // Diagnostics of one kind written in a row before the rest are only counted, per interval.
  // The clock is called where the watch logs (its thread, and the constructing one during the
  // first look).
  LogThrottleSettings log{.burst = 5};
};

class SourcesWatch {
 public:
  // The whole list of described servers, in the order in which they appeared, each time it
  // changes. Called on the watch's thread.
  using Listener = std::function<void(const ServerDescriptionList&)>;

  // Looks at the whole folder (the path of the prepared sources folder) before it returns,
  // then follows it on its own thread until destroyed.
  SourcesWatch(QString folder, Listener listener, const SourcesWatchTimes& times = {});
  ~SourcesWatch();
  SourcesWatch(const SourcesWatch&) = delete;
  SourcesWatch& operator=(const SourcesWatch&) = delete;

  // The list found by the constructor's look.
  const ServerDescriptionList& firstList() const { return firstList_; }

  // A frame client's connection ended: the publisher it was with is no longer listed, until a
  // new one binds the server's socket. Any thread.
  void connectionEnded(const EndedConnection& ended);

  // Ends the thread (destruction does it too); the listener is not called after it returns.
  void stop();

 private:
  class Watcher;
  std::unique_ptr<Watcher> watcher_;
  ServerDescriptionList firstList_;
  std::thread thread_;
};

}  // namespace fw::sharing
