/*
 * Runs one external program at a time through a QProcess and reports its end with finished(). Each
 * start() builds a new QProcess and connects it to this object. Collected error output gathers in
 * collected_ while the program runs, and logCollected() writes it out before finished() is
 * emitted, also when stop() brought about the end.
 */
#include "platform/foundation/ChildProgram.h"

#include "platform/foundation/SystemLog.h"

#include <QFileInfo>

#include <sys/prctl.h>

#include <algorithm>
#include <csignal>

namespace fw {

ChildProgram::ChildProgram(QObject* parent) : QObject(parent) {}

// The members and connections still exist here, so a program stopped now still has its output
// logged.
ChildProgram::~ChildProgram() { stop(); }

namespace {

constexpr qsizetype kMaxCollected = 4096;

}  // namespace

// Linux ties the parent-death signal set below to the thread that starts the child, so call this
// from a thread that lasts as long as the program should.
Status ChildProgram::start(const QString& program, const QStringList& arguments, ErrorOutput errorOutput) {
  if (running()) return Error{program.toStdString() + " is running already"};
  process_ = std::make_unique<QProcess>();
  process_->setProgram(program);
  process_->setArguments(arguments);
  process_->setStandardInputFile(QProcess::nullDevice());
  process_->setStandardOutputFile(QProcess::nullDevice());
  name_ = QFileInfo(program).fileName();
  collected_.clear();
  if (errorOutput == ErrorOutput::Shared) {
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  } else {
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    connect(process_.get(), &QProcess::readyReadStandardError, this, [this] {
      // Everything is read, so that nothing piles up in the QProcess, but only what fits is kept:
      // with 4000 bytes collected, a chunk of 500 adds its first 96.
      const QByteArray more = process_->readAllStandardError();
      collected_.append(more.left(std::max<qsizetype>(0, kMaxCollected - collected_.size())));
    });
  }
  // In the child, before the program runs: it gets SIGTERM when this process ends, however.
  process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  connect(process_.get(), &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
    // Takes in the last output before the end is announced. A program killed by SIGTERM is then
    // reported as 128 + 15 = 143.
    logCollected();
    // For a program ended by a signal, Qt gives the signal number as the exit code.
    emit finished(status == QProcess::CrashExit ? 128 + exitCode : exitCode);
  });
  process_->start();
  if (!process_->waitForStarted(5000)) {
    // The text is copied out first, since reset() destroys the process it comes from.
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

// Picks up what is still unread, under the same cap, then drops blank lines: "a\n\nb\n" is logged
// as "a / b". With shared error output nothing was collected, and it returns without logging.
void ChildProgram::logCollected() {
  if (process_ && process_->processChannelMode() == QProcess::SeparateChannels)
    collected_.append(
        process_->readAllStandardError().left(std::max<qsizetype>(0, kMaxCollected - collected_.size())));
  QStringList lines;
  for (const QByteArray& line : collected_.split('\n')) {
    QString text = QString::fromUtf8(line).trimmed();
    // What a program writes is not to break the log's lines or to steer a terminal.
    for (QChar& c : text)
      if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) c = QChar(u'?');
    if (!text.isEmpty()) lines << text;
  }
  collected_.clear();
  if (lines.isEmpty()) return;
  systemLog(QStringLiteral("Framewell: %1 said: %2").arg(name_, lines.join(QStringLiteral(" / "))));
}

}  // namespace fw
