/*
 * Lets one process per name hold a file lock and answer later launches over a local socket.
 * claim() settles the role: whoever gets the lock replaces the socket file and listens, and
 * answer() then serves each connection from the event loop. A process that finds the lock taken
 * calls askFirstToShow(), which connects, sends the request and waits for the reply. claim() has
 * to run first, because it sets the socket path that both roles use.
 */
#include "platform/instance/SingleInstance.h"

#include "platform/foundation/Posix.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>

namespace fw {

namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kShowAnswer[] = "shown\n";

}  // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent), name_(name) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

Expected<SingleInstance::Role> SingleInstance::claim() {
  Expected<std::string> folder = posix::privateRuntimeFolder("instance", true);
  if (!folder) return folder.error();
  const QString base = QDir(QString::fromStdString(*folder)).filePath(name_);
  socketPath_ = base + QStringLiteral(".socket");
  const QByteArray lockPath = QFile::encodeName(base + QStringLiteral(".lock"));
  // Close-on-exec matters for the lock: a program started from here would otherwise inherit the
  // descriptor and could keep the lock held after this process ends.
  UniqueFd fd(::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return Error{"cannot open " + lockPath.toStdString() + ": " + std::strerror(errno)};
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Role::Other;
    return Error{"cannot lock " + lockPath.toStdString() + ": " + std::strerror(errno)};
  }
  // Held by the member, the lock lasts beyond this call.
  lock_ = std::move(fd);
  // The lock is ours, so a socket file left there belongs to a process that has ended.
  QLocalServer::removeServer(socketPath_);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socketPath_)) {
    const std::string why = server_->errorString().toStdString();
    server_.reset();
    return Error{"cannot listen on " + socketPath_.toStdString() + ": " + why};
  }
  connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::answer);
  return Role::First;
}

void SingleInstance::answer() {
  while (QLocalSocket* peer = server_->nextPendingConnection()) {
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
      // One short request line; anything else closes the connection unanswered.
      if (!peer->canReadLine() && peer->bytesAvailable() < qint64(sizeof kShowRequest)) return;
      // sizeof counts the terminating zero, so up to 6 bytes are read for the 5 of the request;
      // the extra byte makes a longer text such as "show\nx" compare unequal.
      const QByteArray request = peer->read(sizeof kShowRequest);
      if (request == kShowRequest) {
        emit showRequested();
        peer->write(kShowAnswer);
        peer->flush();
      }
      // Output still pending is written before the socket closes, so the answer gets through.
      peer->disconnectFromServer();
    });
  }
}

Status SingleInstance::askFirstToShow(std::chrono::milliseconds timeout) {
  const QDeadlineTimer deadline(timeout);
  QLocalSocket socket;
  // The first process takes the lock a moment before it listens.
  for (;;) {
    socket.connectToServer(socketPath_);
    // At least 1 ms, so an expired deadline still allows one short try and a negative value, which
    // would mean waiting without limit, is never passed.
    if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) break;
    if (deadline.hasExpired())
      return Error{"the running Framewell does not answer on " + socketPath_.toStdString() + " (" +
                   socket.errorString().toStdString() + ")"};
    QThread::msleep(50);
  }
  socket.write(kShowRequest);
  socket.flush();
  QByteArray answer;
  // The answer may come in pieces, so reading goes on until a line break, the deadline or a closed
  // connection.
  while (!answer.endsWith('\n') &&
         socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
    answer += socket.read(64);
  if (answer != kShowAnswer)
    return Error{"the running Framewell did not answer on " + socketPath_.toStdString()};
  return {};
}

}  // namespace fw
