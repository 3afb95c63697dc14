// framewell-camera as a real process against real frame servers in processes of their own,
// its pictures read from its standard output.

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using fw::test::ChildProcess;
using fw::test::TempDir;
using fw::test::waitUntil;

// Programs of this build by full path (the support library's lookup has no build folder).
QString bin(const char* name) { return QStringLiteral(FRAMEWELL_BIN_DIR "/") + name; }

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
    const bool done = waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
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

  TempDir dir_;
  pid_t pid_ = -1;
  int readFd_ = -1;
  bool exited_ = false;
  std::atomic<bool> stopReading_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;
};

// The test server's frame n holds the bytes (n + i) mod 256: a UYVY picture as it is sent.
std::vector<std::uint8_t> serverFrame(unsigned n, std::size_t size) {
  std::vector<std::uint8_t> p(size);
  for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(n + i);
  return p;
}

// The frame numbers of the pictures in `bytes` that match `expected(n)` exactly, in order.
std::vector<unsigned> framesIn(const std::vector<std::uint8_t>& bytes, std::size_t pictureSize,
                               const std::function<std::vector<std::uint8_t>(unsigned)>& expected) {
  std::vector<unsigned> found;
  for (std::size_t at = 0; at + pictureSize <= bytes.size(); at += pictureSize) {
    const std::vector<std::uint8_t> picture(bytes.begin() + at, bytes.begin() + at + pictureSize);
    // Frame n's first byte is n mod 256 in every layout used below: search the 256 candidates.
    for (unsigned n = 0; n < 256; ++n)
      if (expected(n) == picture) {
        found.push_back(n);
        break;
      }
  }
  return found;
}

QStringList serverArgs(const QString& service, const QString& size, int frames) {
  return {"--service", service, "--size", size, "--interval", "20", "--frames", QString::number(frames)};
}

TEST(PluginCameraProcess, PassesUyvyFramesThroughUnchangedAtTheSameSize) {
  fw::test::IsolatedEnvironment env;
  CameraProcess camera(
      {"--output", "raw", "--format", "uyvy", "--size", "8x2", "--rate", "5", "--service", "test.cam"});
  ChildProcess server(bin("framewell-test-server"), serverArgs("test.cam", "8x2", 0));
  ASSERT_TRUE(waitUntil(
      [&] {
        return framesIn(camera.output(), 32, [](unsigned n) { return serverFrame(n, 32); }).size() >= 5;
      },
      20s))
      << camera.log().toStdString();
  const auto frames = framesIn(camera.output(), 32, [](unsigned n) { return serverFrame(n, 32); });
  // Consecutive server frames arrive in order (repeats of a picture are allowed, none lost
  // between the first and the last seen here at this leisurely pace is not required).
  for (std::size_t i = 1; i < frames.size(); ++i)
    EXPECT_TRUE(frames[i] == frames[i - 1] || frames[i] == ((frames[i - 1] + 1) & 255));
  EXPECT_EQ(camera.logCount("registered with the frame server \"test.cam\""), 1);
  // The whole output is whole pictures: the first picture before any frame is "no source".
  const auto all = camera.output();
  EXPECT_EQ(all.size() % 32, 0u);
}

TEST(PluginCameraProcess, WritesYuyvAndLetterboxesOtherSizes) {
  fw::test::IsolatedEnvironment env;
  // 4x2 frames into an 8x2 camera: two black pixels on either side, the frame in between.
  CameraProcess camera({"--output", "raw", "--size", "8x2", "--service", "test.cam"});
  ChildProcess server(bin("framewell-test-server"), serverArgs("test.cam", "4x2", 0));
  auto expected = [](unsigned n) {
    const auto src = serverFrame(n, 16);  // 4x2 UYVY
    std::vector<std::uint8_t> p;
    for (int row = 0; row < 2; ++row) {
      p.insert(p.end(), {16, 128, 16, 128});
      for (int pair = 0; pair < 2; ++pair) {
        const std::uint8_t* q = &src[row * 8 + pair * 4];  // Cb Y0 Cr Y1
        p.insert(p.end(), {q[1], q[0], q[3], q[2]});       // Y0 Cb Y1 Cr
      }
      p.insert(p.end(), {16, 128, 16, 128});
    }
    return p;
  };
  ASSERT_TRUE(waitUntil([&] { return framesIn(camera.output(), 32, expected).size() >= 3; }, 20s))
      << camera.log().toStdString();
}

TEST(PluginCameraProcess, RegistersAgainWithEachNewServerAndKeepsTheStreamGoing) {
  fw::test::IsolatedEnvironment env;
  CameraProcess camera({"--output", "raw", "--format", "uyvy", "--size", "8x2", "--service", "test.cam"});
  ASSERT_TRUE(waitUntil([&] { return camera.logCount("waiting for the frame server") >= 1; }, 20s));
  const auto match = [](unsigned n) { return serverFrame(n, 32); };

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    // Each server sends 40 frames, stops (disconnect to every client) and exits.
    ChildProcess server(bin("framewell-test-server"), serverArgs("test.cam", "8x2", 40));
    EXPECT_EQ(server.wait(20s), 0) << server.standardOutput().toStdString();
    EXPECT_TRUE(waitUntil([&] { return camera.logCount("the frame server stopped") >= round; }, 10s))
        << camera.log().toStdString();
    EXPECT_EQ(camera.logCount("registered with the frame server"), round);
    // The camera saw this server's last frames.
    const auto frames = framesIn(camera.output(), 32, match);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), 40u);
  }
  // No crash, no wrong bytes: everything written is whole pictures; pictures keep coming.
  const std::size_t before = camera.output().size();
  EXPECT_TRUE(waitUntil([&] { return camera.output().size() >= before + 32 * 3; }, 10s));
  EXPECT_EQ(camera.output().size() % 32, 0u);
  EXPECT_EQ(camera.logCount("the connection to the frame server closed"), 0) << camera.log().toStdString();
}

TEST(PluginCameraProcess, StopsCleanlyOnSignalsAndWhenTheReaderGoesAway) {
  fw::test::IsolatedEnvironment env;
  {
    CameraProcess camera({"--output", "raw", "--size", "8x2", "--service", "test.cam"});
    ASSERT_TRUE(waitUntil([&] { return !camera.output().empty(); }, 20s));
    camera.signal(SIGTERM);
    EXPECT_EQ(camera.wait(10s), 0);
  }
  {
    CameraProcess camera({"--output", "raw", "--size", "8x2", "--service", "test.cam"});
    ASSERT_TRUE(waitUntil([&] { return !camera.output().empty(); }, 20s));
    camera.closeOutput();
    EXPECT_EQ(camera.wait(10s), 0);
    EXPECT_TRUE(camera.log().contains("the reader closed standard output")) << camera.log().toStdString();
  }
}

TEST(PluginCameraProcess, RefusesBadSettingsAndAMissingCameraDevice) {
  fw::test::IsolatedEnvironment env;
  const struct {
    QStringList args;
    int status;
    const char* says;
  } cases[] = {
      {{"--size", "7x2", "--output", "raw"}, 2, "must be even"},
      {{"--output", "v4l2", "--device", "/nonexistent/video9"}, 1, "cannot open /nonexistent/video9"},
  };
  for (const auto& c : cases) {
    CameraProcess camera(c.args);
    EXPECT_EQ(camera.wait(10s), c.status) << c.says;
    EXPECT_TRUE(camera.log().contains(c.says)) << camera.log().toStdString();
  }
}

}  // namespace
