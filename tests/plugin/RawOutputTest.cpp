/*
 * Runs RawOutput over a real pipe, where the output owns the write end and the test plays the
 * program reading it. Pictures go in through writeFrame() and come back through readBytes(), whose
 * time limit turns a silent output into a failed comparison instead of a hang. Log lines gather in
 * LogCapture, which the tests search for the expected messages.
 */
#include "plugin/RawOutput.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace fw {
namespace {

struct Pipe {
  UniqueFd read, write;
  Pipe() {
    int fds[2];
    // EXPECT and not ASSERT, because ASSERT returns from the function on failure and a constructor
    // does not allow that.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
};

// Reads exactly `size` bytes, or fewer if the writer closes or nothing comes for 5 s.
std::vector<std::uint8_t> readBytes(int fd, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::size_t got = 0;
  while (got < size) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = ::read(fd, bytes.data() + got, size - got);
    // A pipe may hand over less than was asked, so the parts are added up; 0 means that the writer
    // has closed.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

struct LogCapture {
  std::mutex mutex;
  std::string text;
  LogFunction function() {
    // The function keeps a pointer to this object, so the capture must outlive the output. The
    // tests declare it first for that reason.
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      text += line + "\n";
    };
  }
  std::string get() {
    std::lock_guard lock(mutex);
    return text;
  }
};

TEST(PluginRawOutput, WritesWholePicturesInOrder) {
  Pipe pipe;
  LogCapture log;
  RawOutput out(std::move(pipe.write), 4, 2, kPixelFormat_422YpCbCr8, log.function());
  ASSERT_TRUE(out.open());
  EXPECT_EQ(out.format().frameBytes(), 16u);
  std::vector<std::uint8_t> a(16), b(16);
  for (int i = 0; i < 16; ++i) a[i] = static_cast<std::uint8_t>(i), b[i] = static_cast<std::uint8_t>(100 + i);
  out.writeFrame(a.data());
  // Both pictures are expected below, and an output may drop one while its reader lags, so each is
  // flushed before the next is handed over.
  out.flush();
  out.writeFrame(b.data());
  out.flush();
  std::vector<std::uint8_t> expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(readBytes(pipe.read.get(), 32), expected);
  EXPECT_NE(log.get().find("UYVY"), std::string::npos);
}

TEST(PluginRawOutput, ASlowReaderLosesPicturesButNeverStallsTheCaller) {
  Pipe pipe;
  LogCapture log;
  // 320 x 240 x 2 = 153600 bytes, against 64 KiB for a Linux pipe by default.
  const int w = 320, h = 240;  // one picture is larger than the pipe's buffer
  RawOutput out(std::move(pipe.write), w, h, kPixelFormat_422YpCbCr8_yuvs, log.function());
  ASSERT_TRUE(out.open());
  std::vector<std::uint8_t> picture(out.format().frameBytes());
  for (int i = 0; i < 50; ++i) {
    std::fill(picture.begin(), picture.end(), static_cast<std::uint8_t>(i));
    out.writeFrame(picture.data());  // would hang here if it waited for the reader
  }
  // Everything that comes out is whole pictures, and the last one handed over comes out last.
  std::vector<std::uint8_t> all;
  for (;;) {
    auto chunk = readBytes(pipe.read.get(), picture.size());
    ASSERT_EQ(chunk.size(), picture.size());
    // Each picture is filled with one value, so a chunk with two values would be a torn or shifted
    // picture.
    EXPECT_EQ(std::count(chunk.begin(), chunk.end(), chunk[0]), static_cast<long>(chunk.size()));
    if (chunk[0] == 49) break;
  }
}

TEST(PluginRawOutput, FinishesWhenTheReaderGoesAway) {
  Pipe pipe;
  LogCapture log;
  RawOutput out(std::move(pipe.write), 4, 2, kPixelFormat_422YpCbCr8_yuvs, log.function());
  ASSERT_TRUE(out.open());
  // This was the only read end, so from here on no write to the pipe can succeed.
  pipe.read.reset();
  std::vector<std::uint8_t> picture(16, 1);
  EXPECT_TRUE(test::waitUntil(
      [&] {
        out.writeFrame(picture.data());
        return out.finished();
      },
      std::chrono::seconds(10)));
  EXPECT_NE(log.get().find("the reader closed standard output"), std::string::npos) << log.get();
}

}  // namespace
}  // namespace fw
