#pragma once

// A program this process starts and owns: started with nothing on its standard input and output,
// ended when this process ends (even when it is killed), and stopped on request with SIGTERM and,
// after a grace time, SIGKILL. Its standard error is this process's, or collected and written to
// the system log as one line when it ends. Main thread only.

#include "platform/foundation/Expected.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace fw {

class ChildProgram : public QObject {
  Q_OBJECT
 public:
  enum class ErrorOutput {
    Shared,  // the program writes to this process's standard error, as it goes
    // Collected (the first 4 KiB) and logged when it ends, its lines joined by " / ", as
    // "Framewell: NAME said: ..." (NAME: the program's file name); nothing when it said nothing.
    Logged,
  };

  explicit ChildProgram(QObject* parent = nullptr);
  // Stops the program as stop() does.
  ~ChildProgram() override;

  // Starts `program` (a path) with `arguments`; the program is found as it is given, never on
  // PATH. Fails when it is already running or cannot be started, saying why.
  Status start(const QString& program, const QStringList& arguments,
               ErrorOutput errorOutput = ErrorOutput::Shared);
  bool running() const;
  // The process id while it runs; nothing otherwise.
  std::optional<qint64> pid() const;
  // Sends SIGTERM and waits up to `grace` for the end, then kills it. Blocks until it has ended.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

 signals:
  // The program ended on its own or was stopped: its exit status, or 128 + the signal.
  void finished(int status);

 private:
  void logCollected();

  std::unique_ptr<QProcess> process_;
  QString name_;
  QByteArray collected_;
};

}  // namespace fw
