// The directory's watch over the sources folder, with short intervals: what it lists as entries
// change, what it says about bad ones, and what it removes of dead publishers.

#include "platform/foundation/UniqueFd.h"
#include "platform/sharing/Protocol.h"
#include "platform/sharing/SourcesWatch.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

using namespace std::chrono_literals;

namespace fw::sharing {
namespace {

using fw::test::bin;

class SharingWatch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(prepareSourcesFolder(true)); }
  // The watch reports into this fixture until it stops.
  void TearDown() override { watch_.reset(); }

  void start(SourcesWatchTimes times) {
    watch_ = std::make_unique<SourcesWatch>(
        folder(), [this](const ServerDescriptionList& servers) { setLatest(servers); }, times);
    setLatest(watch_->firstList());
  }

  static QString folder() { return QString::fromStdString(sourcesFolderPath()); }
  static QByteArray path(const QString& name) { return QFile::encodeName(folder() + "/" + name); }

  bool listed(const QString& id) {
    std::lock_guard lock(mutex_);
    for (const ServerDescription& d : latest_) {
      if (d.value(SyphonServerDescriptionUUIDKey).toString() == id) return true;
    }
    return false;
  }

  // Waits until at least one whole sweep has passed: a listed entry whose lock goes without its
  // file being closed is unlisted by a sweep alone, since no event tells of a lock, and the list
  // is reported once the sweep is over.
  void waitForSweep() {
    const QString id = QStringLiteral("sweep-%1").arg(++markers_);
    UniqueFd fd = writeEntry(id + ".json", R"({"version":1,"id":")" + id.toUtf8() + R"("})");
    ASSERT_TRUE(test::waitUntil([&] { return listed(id); }, 5s));
    ASSERT_EQ(flock(fd.get(), LOCK_UN), 0);
    ASSERT_TRUE(test::waitUntil([&] { return !listed(id); }, 5s));
    markerFiles_.push_back(std::move(fd));
  }

  // An entry file of `bytes`, written as a publisher does: a draft (with `locked`, locked) renamed
  // into place whole.
  static UniqueFd writeEntry(const QString& name, const QByteArray& bytes, bool locked = true) {
    const QByteArray draft = path("." + name + ".draft");
    UniqueFd fd(open(draft.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd.valid());
    if (locked) {
      EXPECT_EQ(flock(fd.get(), LOCK_EX), 0);
    }
    EXPECT_EQ(write(fd.get(), bytes.constData(), size_t(bytes.size())), bytes.size());
    EXPECT_EQ(rename(draft.constData(), path(name).constData()), 0);
    return fd;
  }

  test::IsolatedEnvironment env_;
  std::unique_ptr<SourcesWatch> watch_;

 private:
  void setLatest(const ServerDescriptionList& servers) {
    std::lock_guard lock(mutex_);
    latest_ = servers;
  }

  std::mutex mutex_;
  ServerDescriptionList latest_;
  int markers_ = 0;
  std::vector<UniqueFd> markerFiles_;
};

SourcesWatchTimes quick() {
  SourcesWatchTimes times;
  times.sweep = 20ms;
  times.recheck = 5ms;
  times.entryGrace = 3600s;
  times.log.interval = 300ms;
  return times;
}

TEST_F(SharingWatch, BadEntriesAreReportedOncePerVersionAndFloodsAreCounted) {
  // Each broken entry is held by a live publisher: one descriptor each here.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < 1200)
    GTEST_SKIP() << "needs 1200 file descriptors, the hard limit is " << limit.rlim_max;
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  test::LogCapture log;
  // The log's intervals on a clock of the test's: the whole flood falls into one interval
  // however long writing and reading 1100 entries takes, and the interval is over when the test
  // says so.
  std::atomic<std::int64_t> logTime{0};
  SourcesWatchTimes times = quick();
  times.log.clock = [&] {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(logTime.load()));
  };
  start(times);
  std::vector<UniqueFd> held;
  // 1100 entries with the same fault, and one of every other kind.
  for (int i = 0; i < 1100; ++i)
    held.push_back(writeEntry(QStringLiteral("broken-%1.json").arg(i), "{broken"));
  held.push_back(writeEntry("bad-utf8.json", "{\"version\":1,\"id\":\"bad-utf8\",\"name\":\"\xc3\x28\"}"));
  held.push_back(writeEntry("bad id.json", R"({"version":1,"id":"bad id"})"));
  held.push_back(writeEntry("mismatch.json", R"({"version":1,"id":"other"})"));
  held.push_back(writeEntry("future.json", R"({"version":9,"id":"future"})"));
  held.push_back(writeEntry("good-1.json", R"({"version":1,"id":"good-1","name":"Fine"})"));
  // An entry that points elsewhere through a symbolic link is never followed.
  ASSERT_EQ(symlink("/etc/passwd", path("linked.json").constData()), 0);

  // The entries are looked at in the order they came: the last one listed, all were seen.
  ASSERT_TRUE(test::waitUntil([&] { return listed("good-1"); }, 5s));
  EXPECT_EQ(log.count("is not a JSON object"), 5) << log.text().toStdString();
  // The flood of one kind: five lines, then their count once the interval is over (at the next
  // sweep).
  logTime += std::chrono::nanoseconds(times.log.interval).count();
  EXPECT_TRUE(test::waitUntil([&] { return log.count("1095 more lines like") == 1; }, 5s))
      << log.text().toStdString();
  EXPECT_EQ(log.count("is not a JSON object"), 5 + 1) << log.text().toStdString();
  for (const char* name : {"bad-utf8.json", "bad%20id.json", "mismatch.json", "future.json"}) {
    EXPECT_EQ(log.count(name), 1) << name;
  }
  EXPECT_FALSE(listed("linked"));

  // Sweeps look at every entry again; none is reported twice. A new version is reported anew.
  const int reported = log.count("ignoring source entry");
  waitForSweep();
  waitForSweep();
  EXPECT_EQ(log.count("ignoring source entry"), reported) << log.text().toStdString();
  held.push_back(writeEntry("future.json", R"({"version":8,"id":"future"})"));
  EXPECT_TRUE(test::waitUntil([&] { return log.count("future.json") == 2; }, 5s));
  waitForSweep();
  EXPECT_EQ(log.count("future.json"), 2);
}

TEST_F(SharingWatch, ListedEntriesFollowTheirLocks) {
  start(quick());
  UniqueFd fd = writeEntry("follow-1.json", R"({"version":1,"id":"follow-1"})");
  ASSERT_TRUE(test::waitUntil([&] { return listed("follow-1"); }, 5s));
  // The lock goes without the file being closed, so no event names it: a sweep finds out.
  ASSERT_EQ(flock(fd.get(), LOCK_UN), 0);
  EXPECT_TRUE(test::waitUntil([&] { return !listed("follow-1"); }, 5s));
  // Unlocked but young: it may be a writer that locks late, so it is kept and looked at again.
  ASSERT_EQ(flock(fd.get(), LOCK_EX), 0);
  EXPECT_TRUE(test::waitUntil([&] { return listed("follow-1"); }, 5s));
}

// A supervisor that restarts a killed publisher at once, while the watch finds the dead one's
// entry stale: the new publisher's entry and socket must survive the clean-up.
TEST_F(SharingWatch, PublisherRestartedUnderItsIdStaysReachable) {
  SourcesWatchTimes times = quick();
  start(times);
  const auto reachable = [&] {
    UniqueFd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const Expected<posix::UnixAddress> address = posix::unixAddress(path("restart-1.sock").toStdString());
    return address && connect(s.get(), address->get(), address->length) == 0;
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto first = std::make_unique<test::ChildProcess>(bin("framewell-publish"),
                                                      QStringList{"--id", "restart-1", "--rate", "10"});
    ASSERT_TRUE(first->waitForOutput("publishing", 5s));
    first->signal(SIGKILL);
    first->wait(5s);
    test::ChildProcess second(bin("framewell-publish"), {"--id", "restart-1", "--rate", "10"});
    ASSERT_TRUE(second.waitForOutput("publishing", 5s)) << second.standardError().toStdString();
    waitForSweep();
    waitForSweep();
    EXPECT_TRUE(listed("restart-1"));
    EXPECT_TRUE(reachable());
    second.signal(SIGTERM);
    EXPECT_EQ(second.wait(5s), 0);
  }
}

// A publisher whose client connection ended (it broke the protocol, or closed on its readers)
// is no longer listed, though it lives on; the server published again (a new socket) is.
TEST_F(SharingWatch, PublisherWhoseConnectionEndedIsHiddenUntilPublishedAgain) {
  start(quick());
  const auto publish = [] {
    return std::make_unique<test::ChildProcess>(bin("framewell-publish"),
                                                QStringList{"--id", "hidden-1", "--rate", "10"});
  };
  auto first = publish();
  ASSERT_TRUE(first->waitForOutput("publishing", 5s));
  ASSERT_TRUE(test::waitUntil([&] { return listed("hidden-1"); }, 5s));
  const std::optional<FileVersion> firstSocket = socketVersionAt(path("hidden-1.sock"));
  ASSERT_TRUE(firstSocket);
  watch_->connectionEnded({"hidden-1", *firstSocket});
  EXPECT_TRUE(test::waitUntil([&] { return !listed("hidden-1"); }, 5s));
  waitForSweep();
  EXPECT_FALSE(listed("hidden-1")) << "its lock is still held, yet it stays hidden";

  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(5s), 0);
  auto second = publish();
  ASSERT_TRUE(second->waitForOutput("publishing", 5s));
  EXPECT_TRUE(test::waitUntil([&] { return listed("hidden-1"); }, 5s));
  // A late report about the publisher before changes nothing.
  watch_->connectionEnded({"hidden-1", *firstSocket});
  waitForSweep();
  EXPECT_TRUE(listed("hidden-1"));
}

// Publishers killed at any moment of their life, also while they start: the watch leaves
// nothing of them behind, and never removes what a live publisher still uses.
TEST_F(SharingWatch, WhatKilledPublishersLeaveIsRemoved) {
  SourcesWatchTimes times = quick();
  times.entryGrace = 0s;
  times.draftGrace = 1s;
  start(times);
  test::ChildProcess survivor(bin("framewell-publish"), {"--id", "survivor", "--rate", "10"});
  ASSERT_TRUE(survivor.waitForOutput("publishing", 5s));
  std::mt19937 random(12345);
  for (int i = 0; i < 30; ++i) {
    test::ChildProcess victim(bin("framewell-publish"),
                              {"--id", QStringLiteral("victim-%1").arg(i), "--rate", "30"});
    // From before its socket exists to well after its entry is listed.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
    victim.signal(SIGKILL);
    victim.wait(5s);
  }
  const auto leftovers = [] {
    QStringList left;
    for (const QString& name :
         QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
      if (!name.startsWith("survivor.")) left << name;
    }
    return left;
  };
  EXPECT_TRUE(test::waitUntil([&] { return leftovers().isEmpty(); }, 10s))
      << leftovers().join(' ').toStdString();
  EXPECT_TRUE(listed("survivor"));
  EXPECT_TRUE(QFile::exists(folder() + "/survivor.sock"));
}

TEST_F(SharingWatch, OnlyProvablyDeadSocketsOfOursAreRemoved) {
  SourcesWatchTimes times = quick();
  times.entryGrace = 0s;
  start(times);
  const auto bound = [](const QString& name, bool listening) {
    UniqueFd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const Expected<posix::UnixAddress> address = posix::unixAddress(path(name).toStdString());
    EXPECT_TRUE(address && bind(s.get(), address->get(), address->length) == 0);
    if (listening) {
      EXPECT_EQ(listen(s.get(), 4), 0);
    }
    return s;
  };
  bound("dead-1.sock", false).reset();  // its listener is gone: connections are refused
  UniqueFd alive = bound("alive-1.sock", true);
  UniqueFd(open(path("plain-1.sock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (geteuid() == 0) {
    bound("theirs-1.sock", false).reset();
    ASSERT_EQ(lchown(path("theirs-1.sock").constData(), 65534, 65534), 0);
  }
  // The socket of a publisher that died after its entry was written (its entry is stale).
  bound("stale-1.sock", false).reset();
  writeEntry("stale-1.json", R"({"version":1,"id":"stale-1"})", false);

  EXPECT_TRUE(test::waitUntil([] { return !QFile::exists(folder() + "/dead-1.sock"); }, 5s));
  EXPECT_TRUE(test::waitUntil(
      [] { return !QFile::exists(folder() + "/stale-1.sock") && !QFile::exists(folder() + "/stale-1.json"); },
      5s));
  waitForSweep();
  EXPECT_TRUE(QFile::exists(folder() + "/alive-1.sock")) << "someone listens there";
  EXPECT_TRUE(QFile::exists(folder() + "/plain-1.sock")) << "not a socket";
  if (geteuid() == 0) {
    EXPECT_TRUE(QFile::exists(folder() + "/theirs-1.sock")) << "not ours";
  }
}

}  // namespace
}  // namespace fw::sharing
