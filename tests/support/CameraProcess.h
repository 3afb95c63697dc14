#pragma once

// framewell-camera as a child process, for tests that run it against real servers.

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fw::test {

// Programs of this build by full path (the support library's lookup has no build folder).
using fw::test::bin;

// framewell-camera with its standard output on a pipe that a thread drains into `bytes`.
class CameraProcess {
 public:
  explicit CameraProcess(const QStringList& args, bool readOutput = true) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const QByteArray program = bin("framewell-camera").toLocal8Bit();
    std::vector<QByteArray> argBytes{program};
    for (const QString& a : args) argBytes.push_back(a.toLocal8Bit());
    const QByteArray errPath = dir_.filePath("stderr").toLocal8Bit();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      const int err = ::open(errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 2);
      std::vector<char*> argv;
      for (auto& a : argBytes) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    readFd_ = out[0];
    if (readOutput) reader_ = std::thread([this] { drain(); });
  }
  ~CameraProcess() {
    if (!exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    closeOutput();
  }

  // Closes our end of its standard output, as a pipeline's reader that goes away does.
  void closeOutput() {
    stopReading_ = true;
    if (reader_.joinable()) reader_.join();
    if (readFd_ >= 0) ::close(readFd_);
    readFd_ = -1;
  }

  std::optional<int> wait(std::chrono::milliseconds timeout) {
    int status = 0;
    const bool done = fw::test::waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
    if (!done) return std::nullopt;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void signal(int sig) { ::kill(pid_, sig); }

  QString log() const {
    QFile f(dir_.filePath("stderr"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  int logCount(const QString& text) const { return static_cast<int>(log().count(text)); }

  std::vector<std::uint8_t> output() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  void drain() {
    std::uint8_t buffer[65536];
    while (!stopReading_) {
      pollfd p{readFd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(readFd_, buffer, sizeof buffer);
      if (n <= 0) return;
      std::lock_guard lock(mutex_);
      bytes_.insert(bytes_.end(), buffer, buffer + n);
    }
  }

  fw::test::TempDir dir_;
  pid_t pid_ = -1;
  int readFd_ = -1;
  bool exited_ = false;
  std::atomic<bool> stopReading_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace fw::test
