#pragma once

// The frame client's reader thread: its connection to one publisher. Part of the client's
// inside.

#include "platform/sharing/ClientCore.h"
#include "platform/sharing/ReaderSession.h"
#include "platform/sharing/Wire.h"

#include <QString>

#include <functional>
#include <memory>

namespace fw::sharing {

// Connects to the server's socket, greets, and then reads and checks what the publisher sends:
// pools are mapped, frames become the core's newest frame (each reported through `report`,
// within the limit of calls that wait for their newFrameImage()), and slots the main thread
// hands back are released. Runs on the reader thread until the client stops or the connection
// ends; an end other than stop() is logged with its reason.
class ReaderConnection {
 public:
  // `report` is called on the reader thread for each frame to report to the client's handler.
  ReaderConnection(std::shared_ptr<ClientCore> core, std::function<void()> report)
      : core_(std::move(core)), report_(std::move(report)), session_(core_->id.toStdString()) {}

  void run();

 private:
  void log(const QString& what) const;
  bool stopped();
  bool connectToServer();
  // False when the connection ends.
  bool readMessages();
  // An error when the publisher must be dropped.
  Status handle(const Message& m);
  Status takePool(const PoolMessage& pool);
  void takeFrame(const FrameMessage& frame);
  void release(const ReleaseMessage& r);
  void sendPendingReleases();

  std::shared_ptr<ClientCore> core_;
  std::function<void()> report_;
  UniqueFd socket_;
  MessageReader in_;
  MessageWriter out_;
  ReaderSession session_;
  std::shared_ptr<MappedPool> pool_;
};

}  // namespace fw::sharing
