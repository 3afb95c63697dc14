/*
 * Runs a program through QProcess, blocking the caller, and folds each way of ending into one exit
 * code and one text. Installing the build goes through the same path.
 */
#include "tests/support/Commands.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace fw::test {

Finished runToEnd(const QString& program, const QStringList& args, const QStringList& env) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Splits at the first equals sign only: "A=b=c" sets A to "b=c".
  for (const QString& kv : env) environment.insert(kv.section('=', 0, 0), kv.section('=', 1));
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, args);
  // Also false when the program could not be started.
  if (!process.waitForFinished(120000)) {
    process.kill();
    process.waitForFinished();
    return {-1, QString::fromLocal8Bit(process.readAll()) + "\n(" + program + " did not finish)"};
  }
  const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return {code, QString::fromLocal8Bit(process.readAll())};
}

Finished installBuild(const QString& prefix) {
  return runToEnd(FRAMEWELL_CMAKE, {"--install", FRAMEWELL_BUILD_DIR, "--prefix", prefix});
}

}  // namespace fw::test
