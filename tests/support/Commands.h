#pragma once

// Runs short command-line programs to their end (compilers, pkg-config, cmake --install,
// gst-inspect-1.0) and installs this build into a prefix.

#include <QString>
#include <QStringList>

namespace fw::test {

struct Finished {
  int exitCode = -1;  // -1: did not start, crashed or ran over two minutes
  QString output;     // standard output and error, interleaved
};

// `env` adds or replaces variables ("NAME=value") of this process's environment.
Finished runToEnd(const QString& program, const QStringList& args, const QStringList& env = {});

// `cmake --install` of this build into `prefix`.
Finished installBuild(const QString& prefix);

}  // namespace fw::test
