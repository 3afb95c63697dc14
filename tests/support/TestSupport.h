#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace fw::test {

// A fresh directory below /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const QString& path() const { return path_; }
  QString filePath(const QString& name) const;

 private:
  QString path_;
};

// Gives this process (and the children it starts) its own XDG_RUNTIME_DIR, XDG_CONFIG_HOME,
// FRAMEWELL_CONFIG_DIR and HOME, so that parallel tests never share sources, services or
// preferences. Call once per test, before anything reads those variables.
class IsolatedEnvironment {
 public:
  IsolatedEnvironment();
  ~IsolatedEnvironment();
  QString runtimeDir() const;
  QString configDir() const;
  QString homeDir() const;
  // Stores a preference of the application (Framewell.conf in configDir()), as the user would.
  void storePreference(const QString& key, const QVariant& value) const;

 private:
  TempDir root_;
  QStringList savedNames_;
  QList<std::optional<QByteArray>> savedValues_;
};

// This process's one IsolatedEnvironment, made on first use: for suites whose helpers reach it
// outside a fixture (ctest runs each test in a process of its own).
IsolatedEnvironment& processEnvironment();

// A child process with its standard output and error captured to files. Killed (SIGKILL) on
// destruction if still running.
class ChildProcess {
 public:
  // `program` is a path; a bare name is looked up in FRAMEWELL_BIN_DIR.
  ChildProcess(const QString& program, const QStringList& args, const QStringList& extraEnv = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  void signal(int sig);
  // Waits for exit; the exit code, 128+signal, or nothing on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  QString standardOutput() const;
  QString standardError() const;
  // Polls standard output (or error) until `text` appears or the time-out passes.
  bool waitForOutput(const QString& text, std::chrono::milliseconds timeout, bool inStderr = false);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  TempDir dir_;
};

// Polls `condition` every few milliseconds until it holds or `timeout` passes; when a Qt
// event loop exists it processes events meanwhile.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// True when a UNIX stream socket at `path` accepts a connection now. A daemon's socket file
// exists from its bind() on, before it listens: waiting for the file alone races with that.
bool unixSocketAccepts(const QString& path);

// The path of a built program: a bare name is looked up in FRAMEWELL_BIN_DIR, a path stays.
QString bin(const QString& name);

// Captures what this process writes to standard error while it lives: every system-log line goes
// there too, so this is how tests read the log. Qt's own messages are passed on to the real
// standard error instead, so that they never mix with the lines a test compares. One at a time.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The complete lines written since construction (or the last clear()), without newlines.
  QStringList lines() const;
  QString text() const { return lines().join(QLatin1Char('\n')); }
  // How many of those lines contain `fragment`.
  int count(const QString& fragment) const;
  void clear();

 private:
  int savedStderr_ = -1;
  int file_ = -1;
  long long start_ = 0;
};

}  // namespace fw::test
