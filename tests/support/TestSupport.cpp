/*
 * Keeps a test apart from the user's session: temporary directories, environment variables pointed
 * into them, child processes whose output goes to files, and a capture of standard error. A child
 * inherits the environment as it is at the fork, so the isolation must be in place before one is
 * started. The waits of ChildProcess run on waitUntil, which polls and lets Qt handle events
 * between looks. LogCapture shares file-level variables with its Qt message handler, so two
 * captures must not overlap.
 */
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QFile>
#include <QtGlobal>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#ifndef FRAMEWELL_BIN_DIR
#define FRAMEWELL_BIN_DIR ""
#endif

namespace fw::test {

TempDir::TempDir() {
  QByteArray templ = QByteArray("/tmp/framewell-test-XXXXXX");
  // mkdtemp writes the chosen name into `templ` itself; on failure path_ stays empty.
  char* made = mkdtemp(templ.data());
  path_ = made ? QString::fromLocal8Bit(made) : QString();
}

TempDir::~TempDir() {
  // The check matters: an empty QDir path means the current directory, which would be deleted
  // instead.
  if (!path_.isEmpty()) QDir(path_).removeRecursively();
}

QString TempDir::filePath(const QString& name) const { return QDir(path_).filePath(name); }

IsolatedEnvironment::IsolatedEnvironment() {
  // The two lists run in parallel: names[i] is pointed at subdirs[i].
  const QStringList names = {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "FRAMEWELL_CONFIG_DIR", "HOME"};
  const QStringList subdirs = {"runtime", "config", "config/Framewell", "home"};
  for (int i = 0; i < names.size(); ++i) {
    const QByteArray name = names[i].toUtf8();
    savedNames_ << names[i];
    // nullopt stands for a variable that was not set, which the destructor must remove and not set
    // to an empty value.
    savedValues_ << (qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                     : std::nullopt);
    const QString dir = root_.filePath(subdirs[i]);
    QDir().mkpath(dir);
    // Owner-only access is what the XDG rules ask of a runtime directory.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv(name, dir.toLocal8Bit());
  }
}

void IsolatedEnvironment::storePreference(const QString& key, const QVariant& value) const {
  // QSettings writes its changes out when it is destroyed, so the file is up to date once this
  // returns.
  QSettings settings(QDir(configDir()).filePath(QStringLiteral("Framewell.conf")), QSettings::IniFormat);
  settings.setValue(key, value);
}

// The variables are put back before root_, a member, deletes the directories they pointed to.
IsolatedEnvironment::~IsolatedEnvironment() {
  for (int i = 0; i < savedNames_.size(); ++i) {
    const QByteArray name = savedNames_[i].toUtf8();
    if (savedValues_[i]) {
      qputenv(name, *savedValues_[i]);
    } else {
      qunsetenv(name);
    }
  }
}

QString IsolatedEnvironment::runtimeDir() const { return root_.filePath("runtime"); }
QString IsolatedEnvironment::configDir() const { return root_.filePath("config/Framewell"); }
QString IsolatedEnvironment::homeDir() const { return root_.filePath("home"); }

IsolatedEnvironment& processEnvironment() {
  static IsolatedEnvironment environment;
  return environment;
}

QString bin(const QString& name) {
  if (name.contains(QLatin1Char('/'))) return name;
  return QDir(QStringLiteral(FRAMEWELL_BIN_DIR)).filePath(name);
}

ChildProcess::ChildProcess(const QString& program, const QStringList& args, const QStringList& extraEnv) {
  const QByteArray path = bin(program).toLocal8Bit();
  // The first entry serves as both execv's path and the child's argv[0].
  std::vector<QByteArray> argBytes{path};
  for (const QString& a : args) argBytes.push_back(a.toLocal8Bit());
  std::vector<QByteArray> envBytes;
  for (const QString& e : extraEnv) envBytes.push_back(e.toLocal8Bit());
  const QByteArray out = dir_.filePath("stdout").toLocal8Bit();
  const QByteArray err = dir_.filePath("stderr").toLocal8Bit();

  pid_ = fork();
  if (pid_ == 0) {
    const int o = open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    // putenv keeps the pointer and makes no copy; envBytes lasts until execv replaces the process.
    // Each entry has the form NAME=value.
    for (auto& kv : envBytes) putenv(kv.data());
    std::vector<char*> argv;
    for (auto& a : argBytes) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv failed; wait() then reports 127, as a shell does for a missing
    // command. _exit skips the exit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    // Collects the killed child so that no zombie stays, and ensures it has ended before dir_
    // removes its output files.
    waitpid(pid_, &st, 0);
  }
}

bool ChildProcess::running() {
  if (status_ || pid_ <= 0) return false;
  int st = 0;
  const pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // A child can be collected only once, so the result is kept. Exit code 3 gives 3, death by
    // SIGKILL 128 + 9 = 137. Once it is set, signal() and the destructor leave the pid alone, as
    // the system may have given it to another process.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

void ChildProcess::signal(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  // running() fills status_ as it polls; after a time-out it is still empty.
  waitUntil([this] { return !running(); }, timeout);
  return status_;
}

static QString readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

QString ChildProcess::standardOutput() const { return readAll(dir_.filePath("stdout")); }
QString ChildProcess::standardError() const { return readAll(dir_.filePath("stderr")); }

bool ChildProcess::waitForOutput(const QString& text, std::chrono::milliseconds timeout, bool inStderr) {
  // Each look reads the whole file, so text printed before the call counts. The child's exit does
  // not end the wait early.
  return waitUntil([&] { return (inStderr ? standardError() : standardOutput()).contains(text); }, timeout);
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Tested before the deadline, so the condition is tried at least once even with a zero
    // time-out.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (QCoreApplication::instance()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool unixSocketAccepts(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  sockaddr_un address{};
  // Leaves room for the final NUL, which the zeroed address supplies: with Linux's 108-byte
  // sun_path, 107 bytes fit and 108 are refused.
  if (name.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return accepted;
}

namespace {

int qtStderr = -1;  // where Qt's messages go while a capture runs
QtMessageHandler previousQtHandler = nullptr;

void passQtMessageOn(QtMsgType, const QMessageLogContext&, const QString& message) {
  const QByteArray line = message.toLocal8Bit() + '\n';
  // Writes straight to the saved descriptor, since stderr leads into the capture file at this
  // point.
  if (qtStderr >= 0) (void)!::write(qtStderr, line.constData(), std::size_t(line.size()));
}

}  // namespace

LogCapture::LogCapture() {
  // Sends text buffered before the capture to the real standard error, not into the file.
  std::fflush(stderr);
  char name[] = "/tmp/framewell-log-XXXXXX";
  file_ = ::mkostemp(name, O_CLOEXEC);
  if (file_ < 0) qFatal("LogCapture: cannot make a file");
  ::unlink(name);
  // Takes a free descriptor from 3 up, clear of the standard three, and closes it in programs
  // started meanwhile.
  savedStderr_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  ::dup2(file_, STDERR_FILENO);
  // Set before the handler is installed, because the handler drops messages while this is
  // negative.
  qtStderr = savedStderr_;
  previousQtHandler = qInstallMessageHandler(passQtMessageOn);
}

LogCapture::~LogCapture() {
  // Must come before standard error is switched back, or buffered lines of the capture would
  // appear on the real one.
  std::fflush(stderr);
  qInstallMessageHandler(previousQtHandler);
  qtStderr = -1;
  ::dup2(savedStderr_, STDERR_FILENO);
  ::close(savedStderr_);
  ::close(file_);
}

QStringList LogCapture::lines() const {
  std::fflush(stderr);
  QByteArray bytes;
  char buffer[65536];
  for (off_t at = start_;;) {
    // Standard error shares file_'s offset, so a plain read would move the place of the next
    // write; pread leaves it alone.
    const ssize_t n = ::pread(file_, buffer, sizeof buffer, at);
    if (n <= 0) break;
    bytes.append(buffer, n);
    at += n;
  }
  // Only complete lines: one being written right now is left for the next look.
  const qsizetype end = bytes.lastIndexOf('\n');
  // With "a\nb\nc" in the file, the result is a and b; c waits for its newline.
  if (end < 0) return {};
  QStringList result = QString::fromUtf8(bytes.left(end)).split(QLatin1Char('\n'));
  return result;
}

int LogCapture::count(const QString& fragment) const {
  int n = 0;
  // Adds 0 or 1 a line, so a fragment found twice in one line counts once.
  for (const QString& line : lines()) n += line.contains(fragment);
  return n;
}

void LogCapture::clear() {
  std::fflush(stderr);
  // Nothing is erased; lines() just starts reading from the present end.
  start_ = ::lseek(file_, 0, SEEK_END);
}

}  // namespace fw::test
