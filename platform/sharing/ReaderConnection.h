#pragma once

// The frame client's reader thread: its connection to the publisher of one server, made anew
// whenever the server is published again. Part of the client's inside.

#include "platform/foundation/UniqueFd.h"
#include "platform/sharing/ClientCore.h"
#include "platform/sharing/ReaderSession.h"
#include "platform/sharing/SourceEntry.h"
#include "platform/sharing/Wire.h"

#include <functional>
#include <memory>
#include <optional>

namespace fw::sharing {

// Connects to the server's socket, greets, and then reads and checks what the publisher sends:
// pools are mapped, frames become the core's newest frame (each reported through `report`,
// within the limit of calls that wait for their newFrameImage()), and slots the main thread
// hands back are released. A connection that ends is logged with its reason and reported as
// ended (reportEndedConnection); the socket is then watched, and once another publisher listens
// there (the server was published again: a restart) the client connects to it. Runs on the
// reader thread until the client stops.
class ReaderConnection {
 public:
  // `report` is called on the reader thread for each frame to report to the client's handler.
  ReaderConnection(std::shared_ptr<ClientCore> core, std::function<void()> report);

  void run();

 private:
  enum class End { Stopped, Ended, Replaced };
  // What one connection lives on; made anew for each.
  struct Link {
    std::uint64_t number = 0;
    UniqueFd socket;
    MessageReader in;
    MessageWriter out;
    ReaderSession session;
    std::shared_ptr<MappedPool> pool;
  };

  void log(const QString& what) const;
  bool stopped();
  // Blocks until the socket may have changed or the client stops (false).
  bool waitForChange();
  // True when the socket file is no longer the one of `instance`.
  bool replaced(const FileVersion& instance);
  End serve(const FileVersion& instance);
  bool connectTo(const FileVersion& instance);
  // False when the connection ends.
  bool readMessages();
  void takePool(const PoolMessage& pool, SharedMemory memory);
  void takeFrame(const FrameMessage& frame);
  void release(const ReleaseMessage& r);
  void sendPendingReleases();

  std::shared_ptr<ClientCore> core_;
  std::function<void()> report_;
  QByteArray socketPath_;
  QByteArray socketName_;
  UniqueFd watch_;  // inotify on the sources folder, to see the socket replaced
  std::optional<Link> link_;
  std::uint64_t links_ = 0;
};

}  // namespace fw::sharing
