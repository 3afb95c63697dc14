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
#include <cstdio>
#include <cstring>
#include <optional>

using namespace std::chrono_literals;

namespace fw {
namespace {

// The directory is process-wide, so the whole binary shares one private runtime folder.
// Programs of this build, by their file name.
using fw::test::bin;

QString sourcesFolder() { return QString::fromStdString(sharing::sourcesFolderPath()); }

// Works on a fresh servers() list at each call, so a wait can poll it. The match is returned as a
// copy inside the optional, and an id that is not in the list gives nullopt.
std::optional<ServerDescription> listed(const QString& id) {
  for (const ServerDescription& d : SyphonServerDirectory::sharedDirectory().servers()) {
    if (d.value(SyphonServerDescriptionUUIDKey).toString() == id) return d;
  }
  return std::nullopt;
}

// The tests share one directory object and one folder, so each test uses ids of its own; an entry
// left by one test then cannot satisfy another test's wait.
class SharingDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    test::processEnvironment();
    // A fatal failure in SetUp keeps the test body from running, so no test starts without its
    // folder.
    ASSERT_TRUE(sharing::prepareSourcesFolder(true));
  }
};

TEST_F(SharingDirectory, PublishersAppearAndVanish) {
  SyphonServerDirectory& directory = SyphonServerDirectory::sharedDirectory();
  bool reportedOnMainThread = true;
  int changes = 0;
  // Context object of the connection: when it is destroyed the lambda is disconnected. It is
  // declared after the two locals the lambda writes to, so it goes before they do.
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
  // At least one, not exactly one: the test does not fix how many notifications an arrival takes.
  EXPECT_GE(changes, 1);

  // SIGTERM lets the publisher end in its own way, so a zero exit status is expected; the next
  // test covers the end that leaves it no such chance.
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
  // The listing and the files are waited for separately, so the test does not depend on which of
  // them goes first.
  EXPECT_TRUE(test::waitUntil(
      [] {
        return !QFile::exists(sourcesFolder() + "/killed-1.json") &&
               !QFile::exists(sourcesFolder() + "/killed-1.sock");
      },
      5s));

  // The id is free again.
  auto again = sharing::Publisher::create({"", "", "killed-1", 3, {}});
  EXPECT_TRUE(again) << again.error().message;
}

TEST_F(SharingDirectory, LiveIdCannotBeTakenAndRenamesKeepTheServer) {
  auto created = sharing::Publisher::create({"Before", "App", "rename-1", 3, {}});
  // The text after << is evaluated only when the assertion fails, so error() is not touched on
  // success.
  ASSERT_TRUE(created) << created.error().message;
  // Moved into a pointer of its own so that the test can end this publisher halfway through with
  // reset().
  std::unique_ptr<sharing::Publisher> first = std::move(*created);
  // Same id, other name, while the first publisher is still alive: the id alone has to be enough
  // for a refusal.
  const auto second = sharing::Publisher::create({"Other", "App", "rename-1", 3, {}});
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message.find("already"), std::string::npos) << second.error().message;

  ASSERT_TRUE(test::waitUntil([] { return listed("rename-1").has_value(); }, 5s));
  const Status renamed = first->setName("After");
  ASSERT_TRUE(renamed) << renamed.error().message;
  // The predicate checks that the id is listed before it reads the name, because the entry may be
  // missing for a moment while the rename is under way and an empty optional must not be
  // dereferenced.
  EXPECT_TRUE(test::waitUntil(
      [] {
        return listed("rename-1") && listed("rename-1")->value(SyphonServerDescriptionNameKey) == "After";
      },
      5s));
  // Counts the whole list, not just this id: a rename that showed up as a second server would give
  // 2, and so would a publisher left over from another test.
  EXPECT_EQ(SyphonServerDirectory::sharedDirectory().servers().count(), 1);
  first.reset();
  EXPECT_TRUE(test::waitUntil([] { return !listed("rename-1"); }, 5s));
}

TEST_F(SharingDirectory, FolderOpenToOthersIsMadePrivateAgain) {
  auto publisher = sharing::Publisher::create({"", "", "open-1", 3, {}});
  ASSERT_TRUE(publisher) << publisher.error().message;
  ASSERT_TRUE(test::waitUntil([] { return listed("open-1").has_value(); }, 5s));
  const QByteArray folder = QFile::encodeName(sourcesFolder());
  ASSERT_EQ(chmod(folder.constData(), 0755), 0);
  // Keeps only the permission bits, so a folder with mode 040700 gives 0700. The struct starts
  // zeroed: if stat fails the result is 0, which is not 0700, and the wait simply goes on.
  const auto mode = [&] {
    struct stat st {};
    stat(folder.constData(), &st);
    return st.st_mode & 0777;
  };
  // No call here asks for the repair; the test only polls until the mode is back, then checks that
  // the running publisher has stayed listed.
  EXPECT_TRUE(test::waitUntil([&] { return mode() == 0700; }, 5s));
  EXPECT_TRUE(listed("open-1").has_value());
}

TEST_F(SharingDirectory, DraftsOfDeadPublishersAreCleanedUp) {
  // Creates a draft file and hands back its open descriptor. A caller that ignores the result
  // closes the file at once; one that keeps it can hold a lock on it.
  const auto draft = [](const char* name, bool old) {
    const QByteArray path = QFile::encodeName(sourcesFolder() + "/" + name);
    UniqueFd fd(open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (old) {
      // Access and modification time both go back a minute: if the clock says 1000, both become
      // 940.
      const timespec times[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
      futimens(fd.get(), times);
    }
    return fd;
  };
  // Old and unlocked: the returned descriptor is dropped at the end of this statement, as if its
  // writer had died.
  draft(".dead-1.AbC123", true);
  UniqueFd writing = draft(".live-1.XyZ789", true);
  // As old as the dead draft, so only the lock can save it. The lock lives as long as the
  // descriptor in `writing`, which stays open to the end of the test.
  ASSERT_EQ(flock(writing.get(), LOCK_EX), 0);
  // Unlocked like the dead draft, so only its age can save it.
  draft(".young-1.Qq1234", false);
  // A socket whose publisher died before renaming it into place.
  const QByteArray deadSocket = QFile::encodeName(sourcesFolder() + "/.0123456789ab.sock");
  {
    // bind creates the socket file, and closing the descriptor at the end of this block does not
    // remove it. What stays is a path with nobody behind it, just as after a crash.
    UniqueFd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; the zeroed struct supplies the
    // terminator.
    std::strncpy(address.sun_path, deadSocket.constData(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const timespec times[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    // The time is set through the path, because the socket's descriptor does not stand for the
    // file in the folder.
    ASSERT_EQ(utimensat(AT_FDCWD, deadSocket.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  // One sweep judges every draft: once the dead ones are gone, the others were looked at too.
  SyphonServerDirectory::sharedDirectory();
  EXPECT_TRUE(test::waitUntil(
      [&] {
        return !QFile::exists(sourcesFolder() + "/.dead-1.AbC123") &&
               !QFileInfo::exists(QFile::decodeName(deadSocket));
      },
      5s));
  EXPECT_TRUE(QFile::exists(sourcesFolder() + "/.live-1.XyZ789")) << "a publisher still writing it";
  EXPECT_TRUE(QFile::exists(sourcesFolder() + "/.young-1.Qq1234")) << "may not be locked yet";
  // The survivors are removed by hand, since the folder is shared with the other tests in this
  // binary.
  QFile::remove(sourcesFolder() + "/.live-1.XyZ789");
  QFile::remove(sourcesFolder() + "/.young-1.Qq1234");
}

// The probe, copied where `nobody` can run it: the build may lie in a folder other users cannot
// enter (a clone under /root, a mktemp -d folder).
const QString& probeForOthers() {
  // Declared before `copy`, so it exists when the copy is made. Both are static: the file is
  // copied once and the folder lasts until the process ends.
  static test::TempDir place;
  static const QString copy = [] {
    const QString target = place.filePath("framewell-test-sharing-probe");
    // An empty string marks the failure, and probeAsNobody turns it into an Error.
    if (!QFile::copy(bin("framewell-test-sharing-probe"), target)) return QString();
    // Another user needs the execute bit on the folder to reach the file, and on the file to run
    // it.
    chmod(QFile::encodeName(place.path()).constData(), 0755);
    chmod(QFile::encodeName(target).constData(), 0755);
    return target;
  }();
  return copy;
}

// Runs the probe as `nobody` and returns what it printed; fails with the reason when the probe
// cannot be run as that user here.
Expected<QString> probeAsNobody(const QStringList& args) {
  if (probeForOthers().isEmpty())
    return Error{"the probe cannot be copied to a folder other users can enter"};
  test::TempDir out;
  chmod(QFile::encodeName(out.path()).constData(), 0777);
  const QByteArray outPath = QFile::encodeName(out.filePath("probe.txt"));
  const QByteArray program = QFile::encodeName(probeForOthers());
  // Owns the bytes that argv points into after the fork. The first element is both the path to run
  // and the program's argv[0].
  std::vector<QByteArray> argBytes{program};
  for (const QString& a : args) argBytes.push_back(a.toUtf8());
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // Standard output now goes to the file, and it stays there across execv because dup2 leaves
    // the new descriptor without close-on-exec.
    dup2(fd, 1);
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. A failure here comes back as the text "exit 3", not as an Error.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    std::vector<char*> argv;
    for (auto& a : argBytes) argv.push_back(a.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv has failed, since a successful call does not return.
    std::printf("cannot run %s as nobody: %s\n", argv[0], std::strerror(errno));
    // _exit does not flush stdio buffers, so without this the reason would be lost.
    std::fflush(stdout);
    _exit(127);
  }
  int status = 0;
  // The output is read only after the child has ended, when the file is complete.
  waitpid(pid, &status, 0);
  QFile f(out.filePath("probe.txt"));
  f.open(QIODevice::ReadOnly);
  const QString printed = QString::fromUtf8(f.readAll());
  // Status 127 is the child's own sign that the probe never ran; what it printed becomes the error
  // message.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return Error{printed.trimmed().toStdString()};
  // The exit status is appended to the output, as in "exit 0"; a probe ended by a signal gives
  // "exit -1".
  return printed + QStringLiteral("exit %1").arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

TEST_F(SharingDirectory, OtherUsersCannotListOrReadSources) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a probe as another user";
  // Let the other user reach the runtime folder itself, so that only our own folders protect
  // the sources.
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // Walks upwards: for /tmp/a/run it opens /tmp/a/run and /tmp/a, then stops at /tmp. The size
  // check ends the walk at "/" when the path does not lie under /tmp.
  for (QString dir = runtime; dir != "/tmp" && dir.size() > 1; dir = QFileInfo(dir).path()) {
    chmod(QFile::encodeName(dir).constData(), 0755);
  }
  test::ChildProcess publisher(bin("framewell-publish"),
                               {"--id", "private-1", "--size", "32x16", "--rate", "10"});
  ASSERT_TRUE(test::waitUntil([] { return listed("private-1").has_value(); }, 5s));

  const Expected<QString> first = probeAsNobody({"list"});
  // The first run decides whether this machine can run the probe as nobody at all; if not, the
  // test is skipped rather than failed.
  if (!first) GTEST_SKIP() << first.error().message;
  // From here on an error is turned into text, so the expectations below fail and show the reason.
  const auto probe = [](const QStringList& args) {
    const Expected<QString> printed = probeAsNobody(args);
    return printed ? *printed : QString::fromStdString(printed.error().message);
  };
  QString seen = *first;
  EXPECT_TRUE(seen.contains("folder: refused")) << seen.toStdString();
  EXPECT_TRUE(seen.contains("entries: 0")) << seen.toStdString();
  seen = probe({"connect", "private-1"});
  EXPECT_TRUE(seen.contains("connect: denied")) << seen.toStdString();

  // Even with the folders and the socket opened up by mistake, the publisher checks who calls,
  // and the other user's directory refuses a folder it does not own.
  const QString framewellFolder = QFileInfo(sourcesFolder()).path();
  chmod(QFile::encodeName(framewellFolder).constData(), 0755);
  chmod(QFile::encodeName(sourcesFolder()).constData(), 0755);
  chmod(QFile::encodeName(sourcesFolder() + "/private-1.sock").constData(), 0777);
  // With the modes opened the connection itself succeeds, so the expected answer changes from
  // "denied" to "closed": now it is the publisher that ends it.
  seen = probe({"connect", "private-1"});
  EXPECT_TRUE(seen.contains("connect: closed")) << seen.toStdString();
  seen = probe({"list"});
  EXPECT_TRUE(seen.contains("folder: refused")) << seen.toStdString();
  EXPECT_TRUE(seen.contains("entries: 0")) << seen.toStdString();
  // The publisher's own report ties the closed connection to its check of the caller.
  EXPECT_TRUE(publisher.waitForOutput("refused a reader of another user", 5s, true));
  // Later tests use the same folders, so they are made private again.
  chmod(QFile::encodeName(framewellFolder).constData(), 0700);
  chmod(QFile::encodeName(sourcesFolder()).constData(), 0700);
  for (QString dir = runtime; dir != "/tmp" && dir.size() > 1; dir = QFileInfo(dir).path()) {
    chmod(QFile::encodeName(dir).constData(), 0700);
  }
}

}  // namespace
}  // namespace fw
