/*
 * Exercises the POSIX helpers on real files, sockets and environment variables. The folder tests
 * build a starting state with plain system calls, run preparePrivateFolder on it and read the
 * permissions back through modeOf. The runtime-folder test then checks the same privacy one level
 * up, where the place comes from XDG_RUNTIME_DIR. Refusals are recognised by a piece of the
 * error's text, so rewording those messages breaks tests here.
 */
#include "platform/foundation/Posix.h"

#include "platform/foundation/UniqueFd.h"
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace fw::posix {
namespace {

// Uses lstat, so a link is judged itself and not its target. The mask keeps the permission, set-id
// and sticky bits and drops the file type: 040700 gives 0700. If lstat fails, the test is marked
// failed and the zeroed struct gives 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(Posix, PlainTokens) {
  struct Case {
    std::string text;
    std::size_t max;
    bool ok;
  };
  // The limit is inclusive: with a max of 64, 64 characters pass and 65 do not. The last case
  // passes its length of 3 along, because the literal alone would end at the NUL and become "a", a
  // valid token.
  const Case cases[] = {
      {"org.framewell.virtualcam", 100, true},
      {"a-b_c.9", 64, true},
      {std::string(64, 'a'), 64, true},
      {std::string(65, 'a'), 64, false},
      {"", 64, false},
      {".hidden", 64, false},
      {"..", 64, false},
      {"a/b", 64, false},
      {"a b", 64, false},
      {"caf\xc3\xa9", 64, false},
      {std::string("a\0b", 3), 64, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isPlainToken(c.text, c.max), c.ok) << c.text;
}

TEST(Posix, UnixAddressesFitOrFail) {
  const Expected<UnixAddress> ok = unixAddress("/run/user/1000/x.sock");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->address.sun_family, AF_UNIX);
  EXPECT_STREQ(ok->address.sun_path, "/run/user/1000/x.sock");
  // The path has 21 characters, and its ending NUL makes 22.
  EXPECT_EQ(ok->length, offsetof(sockaddr_un, sun_path) + 22);

  // One byte of sun_path is kept for the ending NUL, so room - 1 characters is the longest path
  // that fits.
  const std::size_t room = sizeof(sockaddr_un{}.sun_path);
  EXPECT_TRUE(unixAddress(std::string(room - 1, 'a')));
  const Expected<UnixAddress> tooLong = unixAddress(std::string(room, 'a'));
  ASSERT_FALSE(tooLong);
  EXPECT_NE(tooLong.error().message.find("too long"), std::string::npos);
  EXPECT_FALSE(unixAddress(""));
  // With a NUL inside, the address would name "/a" and not the path that was asked for.
  EXPECT_FALSE(unixAddress(std::string("/a\0b", 4)));
}

TEST(Posix, PeerOfASocketPairIsThisUser) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  EXPECT_EQ(peerUid(fds[0]), ::getuid());
  EXPECT_TRUE(peerIsSameUser(fds[1]));
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_FALSE(peerUid(-1));
}

TEST(Posix, ErrnoTextNamesTheThingAndTheReason) {
  EXPECT_EQ(errnoText("cannot open /x", ENOENT), "cannot open /x: No such file or directory");
}

TEST(Posix, PrivateFolderPolicy) {
  test::TempDir tmp;
  const std::string root = tmp.path().toStdString();

  // Missing: made with 0700 only when asked; otherwise errno says it is missing.
  const std::string fresh = root + "/fresh";
  // Cleared first, so that the ENOENT below comes from this call and not from an earlier one.
  errno = 0;
  EXPECT_FALSE(preparePrivateFolder(fresh, false));
  EXPECT_EQ(errno, ENOENT);
  ASSERT_TRUE(preparePrivateFolder(fresh, true));
  EXPECT_EQ(modeOf(fresh), 0700u);
  EXPECT_TRUE(preparePrivateFolder(fresh, true));  // again: nothing changes

  // A folder of ours that others may enter is made private again.
  const std::string open = root + "/open";
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  // The umask cuts the mode given to mkdir, so only chmod is sure to give 0777.
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  ASSERT_TRUE(preparePrivateFolder(open, false));
  EXPECT_EQ(modeOf(open), 0700u);

  // A link (even to a private folder of ours) and a file are refused, and left as they are.
  const std::string link = root + "/link";
  ASSERT_EQ(::symlink(fresh.c_str(), link.c_str()), 0);
  const Status linked = preparePrivateFolder(link, true);
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().message.find("symbolic link"), std::string::npos);
  const std::string file = root + "/file";
  {
    UniqueFd f(::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_TRUE(f);
  }
  const Status notFolder = preparePrivateFolder(file, true);
  ASSERT_FALSE(notFolder);
  EXPECT_NE(notFolder.error().message.find("not a folder"), std::string::npos);
}

TEST(Posix, ForeignFolderIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  test::TempDir tmp;
  const std::string foreign = tmp.path().toStdString() + "/foreign";
  ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(foreign.c_str(), 0777), 0);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  const Status s = preparePrivateFolder(foreign, true);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("another user"), std::string::npos);
  // The owner is judged before the mode is touched: root could have tightened this folder, yet it
  // still has 0777.
  EXPECT_EQ(modeOf(foreign), 0777u);
}

TEST(Posix, RuntimeFolderUnderXdgRuntimeDirOrTmp) {
  test::IsolatedEnvironment env;
  const std::string runtime = env.runtimeDir().toStdString();
  EXPECT_EQ(runtimeBase(), runtime + "/framewell");
  const Expected<std::string> services = privateRuntimeFolder("services", true);
  ASSERT_TRUE(services) << services.error().message;
  EXPECT_EQ(*services, runtime + "/framewell/services");
  // The parent folder is held to 0700 as well, not just the one asked for.
  EXPECT_EQ(modeOf(runtime + "/framewell"), 0700u);
  EXPECT_EQ(modeOf(*services), 0700u);
  EXPECT_FALSE(privateRuntimeFolder("../escape", true));

  ::setenv("XDG_RUNTIME_DIR", (runtime + "/missing").c_str(), 1);
  // A folder that XDG_RUNTIME_DIR names but that is missing gives an error, even though creation
  // is asked for; there is no silent move to /tmp.
  const Expected<std::string> missing = privateRuntimeFolder("services", true);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("XDG_RUNTIME_DIR"), std::string::npos);

  ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
  // A relative path would depend on the working directory, so it counts as unset. The user id in
  // the name keeps users apart in the shared /tmp.
  EXPECT_EQ(runtimeBase(), "/tmp/framewell-" + std::to_string(::getuid()));
}

}  // namespace
}  // namespace fw::posix
