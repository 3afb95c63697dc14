#include "platform/instance/SingleInstance.h"

#include "platform/foundation/Posix.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <optional>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>

namespace fw {

namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kShowAnswer[] = "shown\n";
// "open PATH\n": PATH absolute, UTF-8, no control characters.
constexpr char kOpenPrefix[] = "open ";
constexpr qint64 kMaxRequest = sizeof kOpenPrefix + SingleInstance::kMaxOpenPathBytes + 1;

// The path of an open request, or nothing when the line is not one a launch of ours sends.
std::optional<QString> openRequestPath(const QByteArray& line) {
  if (!line.startsWith(kOpenPrefix) || !line.endsWith('\n')) return std::nullopt;
  const QByteArray bytes = line.mid(sizeof kOpenPrefix - 1, line.size() - qsizetype(sizeof kOpenPrefix));
  if (bytes.isEmpty() || bytes.size() > SingleInstance::kMaxOpenPathBytes || !bytes.startsWith('/'))
    return std::nullopt;
  for (char c : bytes)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  const QString path = QString::fromUtf8(bytes);
  if (path.toUtf8() != bytes) return std::nullopt;  // not valid UTF-8
  return path;
}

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
  UniqueFd fd(::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return Error{"cannot open " + lockPath.toStdString() + ": " + std::strerror(errno)};
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Role::Other;
    return Error{"cannot lock " + lockPath.toStdString() + ": " + std::strerror(errno)};
  }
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
      // One request line; anything else (or longer) closes the connection unanswered.
      if (!peer->canReadLine() && peer->bytesAvailable() < kMaxRequest) return;
      const QByteArray request = peer->readLine(kMaxRequest);
      const std::optional<QString> path = openRequestPath(request);
      if (request == kShowRequest || path) {
        if (path) emit openRequested(*path);
        emit showRequested();
        peer->write(kShowAnswer);
        peer->flush();
      }
      peer->disconnectFromServer();
    });
  }
}

Status SingleInstance::askFirstToShow(std::chrono::milliseconds timeout) {
  return ask(kShowRequest, timeout);
}

Status SingleInstance::askFirstToOpen(const QString& path, std::chrono::milliseconds timeout) {
  const QByteArray request = kOpenPrefix + path.toUtf8() + '\n';
  if (!openRequestPath(request)) return Error{"cannot hand over the file name " + path.toStdString()};
  return ask(request, timeout);
}

Status SingleInstance::ask(const QByteArray& request, std::chrono::milliseconds timeout) {
  const QDeadlineTimer deadline(timeout);
  QLocalSocket socket;
  // The first process takes the lock a moment before it listens.
  for (;;) {
    socket.connectToServer(socketPath_);
    if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) break;
    if (deadline.hasExpired())
      return Error{"the running Framewell does not answer on " + socketPath_.toStdString() + " (" +
                   socket.errorString().toStdString() + ")"};
    QThread::msleep(50);
  }
  socket.write(request);
  socket.flush();
  QByteArray answer;
  while (!answer.endsWith('\n') &&
         socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
    answer += socket.read(64);
  if (answer != kShowAnswer)
    return Error{"the running Framewell did not answer on " + socketPath_.toStdString()};
  return {};
}

}  // namespace fw
