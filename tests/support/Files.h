#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

namespace fw::test {

// The whole of the file at `path`; empty where it cannot be read.
inline QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes `bytes` the whole of the file at `path`, with the folders on the way; `executable` lets
// its owner run it.
inline void writeAll(const QString& path, const QByteArray& bytes, bool executable = false) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(bytes);
  file.close();
  if (executable) file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Makes `path` a stand-in for a system program: a shell script that appends its arguments, as
// one line, to the file `calls`, then runs the shell commands `then`.
inline void writeRecordingProgram(const QString& path, const QString& calls, const QByteArray& then) {
  writeAll(path, "#!/bin/sh\necho \"$@\" >> " + calls.toUtf8() + "\n" + then + "\n", true);
}

}  // namespace fw::test
