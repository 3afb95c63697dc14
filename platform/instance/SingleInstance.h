#pragma once

// One Framewell per user: the first process takes a lock in the user's private runtime folder
// and listens on a socket beside it; a later one finds the lock taken and asks the first,
// through that socket, to show its window. Main thread only.

#include "platform/foundation/Expected.h"
#include "platform/foundation/UniqueFd.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QLocalServer;

namespace fw {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Role {
    First,  // this process holds the lock and answers the others
    Other,  // another process of this user holds it: call askFirstToShow() and end
  };

  // The lock and socket in runtimeBase()/instance; `name` tells programs apart ("framewell").
  explicit SingleInstance(const QString& name, QObject* parent = nullptr);
  // Gives up the lock and the socket.
  ~SingleInstance() override;

  // Takes the lock, or finds it taken. Fails, saying why, when the runtime folder or the lock
  // file cannot be used; the caller may then run on alone.
  Expected<Role> claim();

  // For Role::Other: asks the first process to show its window and waits up to `timeout` for
  // its answer (it may be starting still). Fails, saying why, when it does not answer.
  Status askFirstToShow(std::chrono::milliseconds timeout);

  QString socketPath() const { return socketPath_; }

 signals:
  // For Role::First: another launch asked for the window.
  void showRequested();

 private:
  void answer();

  QString name_;
  QString socketPath_;
  UniqueFd lock_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace fw
