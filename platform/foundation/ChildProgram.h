#pragma once

// A program this process starts and owns: started with nothing on its standard input and output
// and this process's standard error, ended when this process ends (even when it is killed), and
// stopped on request with SIGTERM and, after a grace time, SIGKILL. Main thread only.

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
  explicit ChildProgram(QObject* parent = nullptr);
  // Stops the program as stop() does.
  ~ChildProgram() override;

  // Starts `program` (a path) with `arguments`; the program is found as it is given, never on
  // PATH. Fails when it is already running or cannot be started, saying why.
  Status start(const QString& program, const QStringList& arguments);
  bool running() const;
  // The process id while it runs; nothing otherwise.
  std::optional<qint64> pid() const;
  // Sends SIGTERM and waits up to `grace` for the end, then kills it. Blocks until it has ended.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

 signals:
  // The program ended on its own or was stopped: its exit status, or 128 + the signal.
  void finished(int status);

 private:
  std::unique_ptr<QProcess> process_;
};

}  // namespace fw
