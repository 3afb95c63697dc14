// The server directory against real publisher processes and hand-made entries.

#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/sharing/Protocol.h"
#include "platform/sharing/Publisher.h"
#include "platform/sharing/SourceEntry.h"
#include "platform/sharing/Syphon.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QCoreApplication>
#include <QMutex>
#include <QThread>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

using namespace std::chrono_literals;

namespace fw {
namespace {

// The directory is process-wide, so the whole binary shares one private runtime folder.
// Programs of this build, by their file name.
QString bin(const char* name) { return QStringLiteral(FRAMEWELL_BIN_DIR "/") + QLatin1String(name); }

test::IsolatedEnvironment& environment() {
  static test::IsolatedEnvironment env;
  return env;
}

QString sourcesFolder() { return QString::fromStdString(sharing::sourcesFolderPath()); }

std::optional<ServerDescription> listed(const QString& id) {
  for (const ServerDescription& d : SyphonServerDirectory::sharedDirectory().servers()) {
    if (d.value(SyphonServerDescriptionUUIDKey).toString() == id) return d;
  }
  return std::nullopt;
}

class SharingDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    environment();
    ASSERT_TRUE(sharing::prepareSourcesFolder(sharing::sourcesFolderPath()).empty());
  }
};

TEST_F(SharingDirectory, PublishersAppearAndVanish) {
  SyphonServerDirectory& directory = SyphonServerDirectory::sharedDirectory();
  bool reportedOnMainThread = true;
  int changes = 0;
  QObject guard;
  QObject::connect(&directory, &SyphonServerDirectory::serversChanged, &guard, [&] {
    ++changes;
    reportedOnMainThread = reportedOnMainThread && QThread::currentThread() == qApp->thread();
  });

  test::ChildProcess publisher(bin("framewell-publish"), {"--id", "appear-1", "--name", "Main", "--app-name",
                                                          "Player", "--size", "32x16", "--rate", "10"});
  ASSERT_TRUE(publisher.waitForOutput("publishing", 5s)) << publisher.standardError().toStdString();
  ASSERT_TRUE(test::waitUntil([] { return listed("appear-1").has_value(); }, 5s));
  const ServerDescription d = *listed("appear-1");
  EXPECT_EQ(d.value(SyphonServerDescriptionNameKey).toString(), "Main");
  EXPECT_EQ(d.value(SyphonServerDescriptionAppNameKey).toString(), "Player");
  EXPECT_GE(changes, 1);

  publisher.signal(SIGTERM);
  EXPECT_EQ(publisher.wait(5s), 0);
  EXPECT_TRUE(test::waitUntil([] { return !listed("appear-1"); }, 5s));
  EXPECT_FALSE(QFile::exists(sourcesFolder() + "/appear-1.json"));
  EXPECT_FALSE(QFile::exists(sourcesFolder() + "/appear-1.sock"));
  EXPECT_TRUE(reportedOnMainThread);
}

TEST_F(SharingDirectory, KilledPublisherLeavesNoEntryBehind) {
  test::ChildProcess publisher(bin("framewell-publish"),
                               {"--id", "killed-1", "--size", "32x16", "--rate", "10"});
  ASSERT_TRUE(test::waitUntil([] { return listed("killed-1").has_value(); }, 5s));
  // Looked at before the kill: once it is dead, the directory may tidy up at any moment.
  ASSERT_TRUE(QFile::exists(sourcesFolder() + "/killed-1.json"));
  publisher.signal(SIGKILL);  // no chance to clean up: what is left is the directory's to remove
  publisher.wait(5s);
  EXPECT_TRUE(test::waitUntil([] { return !listed("killed-1"); }, 5s));
  EXPECT_TRUE(test::waitUntil([] { return !QFile::exists(sourcesFolder() + "/killed-1.json"); }, 5s));
  EXPECT_FALSE(QFile::exists(sourcesFolder() + "/killed-1.sock"));

  // The id is free again.
  std::string error;
  auto again = sharing::Publisher::create({"", "", "killed-1", 3, {}}, &error);
  EXPECT_TRUE(again) << error;
}

TEST_F(SharingDirectory, PublisherRestartedUnderItsIdStaysReachable) {
  const QByteArray socketPath = QFile::encodeName(sourcesFolder() + "/restart-1.sock");
  const auto reachable = [&] {
    UniqueFd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.constData(), sizeof(address.sun_path) - 1);
    return connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  };
  // A supervisor that restarts a killed publisher at once, while the directory finds the dead
  // one's entry stale: the new publisher's entry and socket must survive the clean-up.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto first = std::make_unique<test::ChildProcess>(bin("framewell-publish"),
                                                      QStringList{"--id", "restart-1", "--rate", "10"});
    ASSERT_TRUE(first->waitForOutput("publishing", 5s));
    first->signal(SIGKILL);
    first->wait(5s);
    test::ChildProcess second(bin("framewell-publish"), {"--id", "restart-1", "--rate", "10"});
    ASSERT_TRUE(second.waitForOutput("publishing", 5s)) << second.standardError().toStdString();
    test::waitUntil([] { return false; }, 600ms);  // a few liveness rounds
    EXPECT_TRUE(listed("restart-1").has_value());
    EXPECT_TRUE(reachable());
    second.signal(SIGTERM);
    EXPECT_EQ(second.wait(5s), 0);
  }
}

TEST_F(SharingDirectory, LiveIdCannotBeTakenAndRenamesKeepTheServer) {
  std::string error;
  auto first = sharing::Publisher::create({"Before", "App", "rename-1", 3, {}}, &error);
  ASSERT_TRUE(first) << error;
  EXPECT_FALSE(sharing::Publisher::create({"Other", "App", "rename-1", 3, {}}, &error));
  EXPECT_NE(error.find("already"), std::string::npos) << error;

  ASSERT_TRUE(test::waitUntil([] { return listed("rename-1").has_value(); }, 5s));
  ASSERT_TRUE(first->setName("After", &error)) << error;
  EXPECT_TRUE(test::waitUntil(
      [] {
        return listed("rename-1") && listed("rename-1")->value(SyphonServerDescriptionNameKey) == "After";
      },
      5s));
  EXPECT_EQ(SyphonServerDirectory::sharedDirectory().servers().count(), 1);
  first.reset();
  EXPECT_TRUE(test::waitUntil([] { return !listed("rename-1"); }, 5s));
}

// Writes an entry and holds its lock, as a live publisher would.
UniqueFd liveEntry(const QString& fileName, const QByteArray& bytes) {
  const QByteArray path = QFile::encodeName(sourcesFolder() + "/" + fileName);
  UniqueFd fd(open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  EXPECT_TRUE(fd.valid());
  EXPECT_EQ(flock(fd.get(), LOCK_EX), 0);
  EXPECT_EQ(write(fd.get(), bytes.constData(), size_t(bytes.size())), bytes.size());
  return fd;
}

TEST_F(SharingDirectory, HostileEntriesAreIgnoredWithOneDiagnosticEach) {
  test::LogCapture log;
  SyphonServerDirectory& directory = SyphonServerDirectory::sharedDirectory();
  std::vector<UniqueFd> held;
  held.push_back(liveEntry("bad-utf8.json", "{\"version\":1,\"id\":\"bad-utf8\",\"name\":\"\xc3\x28\"}"));
  held.push_back(liveEntry("bad id.json", R"({"version":1,"id":"bad id"})"));
  held.push_back(liveEntry("mismatch.json", R"({"version":1,"id":"other"})"));
  held.push_back(liveEntry("future.json", R"({"version":9,"id":"future"})"));
  held.push_back(liveEntry("good-1.json", R"({"version":1,"id":"good-1","name":"Fine"})"));
  // An entry that points elsewhere through a symbolic link is never followed.
  ASSERT_EQ(symlink("/etc/passwd", QFile::encodeName(sourcesFolder() + "/linked.json").constData()), 0);

  ASSERT_TRUE(test::waitUntil([] { return listed("good-1").has_value(); }, 5s));
  EXPECT_EQ(directory.servers().count(), 1);
  // Several liveness rounds pass; each bad entry is still reported only once.
  test::waitUntil([] { return false; }, 800ms);
  for (const char* name : {"bad-utf8.json", "bad%20id.json", "mismatch.json", "future.json"}) {
    EXPECT_EQ(log.count(name), 1) << name;
  }
  QFile::remove(sourcesFolder() + "/linked.json");
  for (const char* name : {"bad-utf8.json", "bad id.json", "mismatch.json", "future.json", "good-1.json"}) {
    QFile::remove(sourcesFolder() + "/" + name);
  }
  EXPECT_TRUE(test::waitUntil([&] { return directory.servers().isEmpty(); }, 5s));
}

TEST_F(SharingDirectory, FolderOpenToOthersIsNotListed) {
  test::LogCapture log;
  std::string error;
  auto publisher = sharing::Publisher::create({"", "", "open-1", 3, {}}, &error);
  ASSERT_TRUE(publisher) << error;
  ASSERT_TRUE(test::waitUntil([] { return listed("open-1").has_value(); }, 5s));
  const QByteArray folder = QFile::encodeName(sourcesFolder());
  ASSERT_EQ(chmod(folder.constData(), 0755), 0);
  EXPECT_TRUE(test::waitUntil([] { return !listed("open-1"); }, 5s));
  EXPECT_GE(log.count("open to other users"), 1);
  ASSERT_EQ(chmod(folder.constData(), 0700), 0);
  EXPECT_TRUE(test::waitUntil([] { return listed("open-1").has_value(); }, 5s));
}

TEST_F(SharingDirectory, DraftsOfDeadPublishersAreCleanedUp) {
  const auto draft = [](const char* name, bool old) {
    const QByteArray path = QFile::encodeName(sourcesFolder() + "/" + name);
    UniqueFd fd(open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (old) {
      const timespec times[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
      futimens(fd.get(), times);
    }
    return fd;
  };
  draft(".dead-1.AbC123", true);
  UniqueFd writing = draft(".live-1.XyZ789", true);
  ASSERT_EQ(flock(writing.get(), LOCK_EX), 0);
  draft(".young-1.Qq1234", false);
  // A socket whose publisher died before renaming it into place.
  const QByteArray deadSocket = QFile::encodeName(sourcesFolder() + "/.0123456789ab.sock");
  {
    UniqueFd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, deadSocket.constData(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const timespec times[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, deadSocket.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  sharing::scanSourcesFolder(sourcesFolder(), true);
  EXPECT_FALSE(QFile::exists(sourcesFolder() + "/.dead-1.AbC123"));
  EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(deadSocket)));
  EXPECT_TRUE(QFile::exists(sourcesFolder() + "/.live-1.XyZ789")) << "a publisher still writing it";
  EXPECT_TRUE(QFile::exists(sourcesFolder() + "/.young-1.Qq1234")) << "may not be locked yet";
  QFile::remove(sourcesFolder() + "/.live-1.XyZ789");
  QFile::remove(sourcesFolder() + "/.young-1.Qq1234");
}

// Runs the probe as `nobody` and returns what it printed.
QString probeAsNobody(const QStringList& args) {
  test::TempDir out;
  chmod(QFile::encodeName(out.path()).constData(), 0777);
  const QByteArray outPath = QFile::encodeName(out.filePath("probe.txt"));
  const QByteArray program = QFile::encodeName(bin("framewell-test-sharing-probe"));
  std::vector<QByteArray> argBytes{program};
  for (const QString& a : args) argBytes.push_back(a.toUtf8());
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(fd, 1);
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    std::vector<char*> argv;
    for (auto& a : argBytes) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  QFile f(out.filePath("probe.txt"));
  f.open(QIODevice::ReadOnly);
  return QString::fromUtf8(f.readAll()) +
         QStringLiteral("exit %1").arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

TEST_F(SharingDirectory, OtherUsersCannotListOrReadSources) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a probe as another user";
  if (access(QFile::encodeName(bin("framewell-test-sharing-probe")).constData(), X_OK) != 0) GTEST_SKIP();
  // Let the other user reach the runtime folder itself, so that only our own folders protect
  // the sources.
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  for (QString dir = runtime; dir != "/tmp" && dir.size() > 1; dir = QFileInfo(dir).path()) {
    chmod(QFile::encodeName(dir).constData(), 0755);
  }
  test::ChildProcess publisher(bin("framewell-publish"),
                               {"--id", "private-1", "--size", "32x16", "--rate", "10"});
  ASSERT_TRUE(test::waitUntil([] { return listed("private-1").has_value(); }, 5s));

  QString seen = probeAsNobody({"list"});
  EXPECT_TRUE(seen.contains("folder: refused")) << seen.toStdString();
  EXPECT_TRUE(seen.contains("entries: 0")) << seen.toStdString();
  seen = probeAsNobody({"connect", "private-1"});
  EXPECT_TRUE(seen.contains("connect: denied")) << seen.toStdString();

  // Even with the folders and the socket opened up by mistake, the publisher checks who calls,
  // and the other user's directory refuses a folder it does not own.
  const QString framewellFolder = QFileInfo(sourcesFolder()).path();
  chmod(QFile::encodeName(framewellFolder).constData(), 0755);
  chmod(QFile::encodeName(sourcesFolder()).constData(), 0755);
  chmod(QFile::encodeName(sourcesFolder() + "/private-1.sock").constData(), 0777);
  seen = probeAsNobody({"connect", "private-1"});
  EXPECT_TRUE(seen.contains("connect: closed")) << seen.toStdString();
  seen = probeAsNobody({"list"});
  EXPECT_TRUE(seen.contains("folder: refused")) << seen.toStdString();
  EXPECT_TRUE(seen.contains("entries: 0")) << seen.toStdString();
  EXPECT_TRUE(publisher.waitForOutput("refused a reader of another user", 5s, true));
  chmod(QFile::encodeName(framewellFolder).constData(), 0700);
  chmod(QFile::encodeName(sourcesFolder()).constData(), 0700);
  for (QString dir = runtime; dir != "/tmp" && dir.size() > 1; dir = QFileInfo(dir).path()) {
    chmod(QFile::encodeName(dir).constData(), 0700);
  }
}

}  // namespace
}  // namespace fw
