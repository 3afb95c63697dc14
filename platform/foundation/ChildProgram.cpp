#include "platform/foundation/ChildProgram.h"

#include <sys/prctl.h>

#include <csignal>

namespace fw {

ChildProgram::ChildProgram(QObject* parent) : QObject(parent) {}

ChildProgram::~ChildProgram() { stop(); }

Status ChildProgram::start(const QString& program, const QStringList& arguments) {
  if (running()) return Error{program.toStdString() + " is running already"};
  process_ = std::make_unique<QProcess>();
  process_->setProgram(program);
  process_->setArguments(arguments);
  process_->setStandardInputFile(QProcess::nullDevice());
  process_->setStandardOutputFile(QProcess::nullDevice());
  process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // In the child, before the program runs: it gets SIGTERM when this process ends, however.
  process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  connect(process_.get(), &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
    // For a program ended by a signal, Qt gives the signal number as the exit code.
    emit finished(status == QProcess::CrashExit ? 128 + exitCode : exitCode);
  });
  process_->start();
  if (!process_->waitForStarted(5000)) {
    Error error{program.toStdString() + ": " + process_->errorString().toStdString()};
    process_.reset();
    return error;
  }
  return {};
}

bool ChildProgram::running() const { return process_ && process_->state() != QProcess::NotRunning; }

std::optional<qint64> ChildProgram::pid() const {
  if (!running()) return std::nullopt;
  return process_->processId();
}

void ChildProgram::stop(std::chrono::milliseconds grace) {
  if (!running()) return;
  process_->terminate();
  if (!process_->waitForFinished(int(grace.count()))) {
    process_->kill();
    process_->waitForFinished(5000);
  }
}

}  // namespace fw
