// The port layer: wire framing over real sockets, the service folder, and service ports on a
// Qt event loop with peers in child processes.

#include "platform/foundation/Posix.h"
#include "platform/ports/ServicePort.h"
#include "platform/ports/ServiceRegistry.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

namespace fw {
namespace {

using namespace std::chrono_literals;
using Result = wire::MessageDecoder::Result;

// Both ends are non-blocking, so a read on an empty socket fails at once and callers poll first.
// The check is EXPECT because gtest's ASSERT macros only compile in functions that return void.
std::pair<UniqueFd, UniqueFd> socketPair() {
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
  return {UniqueFd(sv[0]), UniqueFd(sv[1])};
}

// ---- wire

class PortsWireSplit : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PortsWireSplit, MessagesSurviveAnySplitOfTheStream) {
  const std::size_t chunk = GetParam();
  auto [a, b] = socketPair();
  std::vector<std::uint8_t> big(300000);
  // The cast keeps the low byte, so i = 37 gives 259 - 256 = 3. As 7 is odd, the pattern repeats
  // only after 256 bytes, and a lost or doubled byte shifts everything behind it and shows in the
  // memcmp.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = std::uint8_t(i * 7);
  const std::string xyz = "xyz";
  // A message with no components, one small one, and one that begins with an empty component whose
  // pointer is null and ends with one of 300000 bytes.
  const std::vector<std::vector<wire::ConstBytes>> messages = {
      {}, {{xyz.data(), 3}}, {{nullptr, 0}, {xyz.data(), 3}, {big.data(), big.size()}}};

  // The limits are component count, bytes per component and bytes per message. The same decoder
  // reads all the messages, so it must also start cleanly on the next one after returning Message.
  wire::MessageDecoder decoder({8, 1u << 20, 1u << 20});
  std::uint32_t id = 10;
  for (const auto& parts : messages) {
    // Writer and reader take turns, so the socket buffer never has to hold the whole message.
    std::thread writer([&, fd = a.get(), myId = id] {
      EXPECT_TRUE(wire::sendMessage(fd, {myId, 0, std::uint32_t(parts.size())}, parts,
                                    std::chrono::steady_clock::now() + 10s));
    });
    Result r = Result::NeedMore;
    while (r == Result::NeedMore) {
      auto buf = decoder.buffer();
      pollfd p{b.get(), POLLIN, 0};
      ASSERT_GT(::poll(&p, 1, 5000), 0);
      // The read is capped by the room the decoder offers as well as by the chunk, so it cannot
      // run past the buffer. The next message is sent only after this one is decoded, so a large
      // chunk cannot pick up bytes of the one behind it.
      const ssize_t n = ::recv(b.get(), buf.data(), std::min(chunk, buf.size()), 0);
      ASSERT_GT(n, 0);
      r = decoder.commit(std::size_t(n));
    }
    // Message means that the last byte has arrived, so the writer has nothing left to wait for and
    // the join is short.
    writer.join();
    ASSERT_EQ(r, Result::Message) << decoder.error();
    EXPECT_EQ(decoder.header().id, id);
    ASSERT_EQ(decoder.componentCount(), parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      ASSERT_EQ(decoder.component(i).size(), parts[i].size);
      // Keeps the null pointer of the empty component away from memcmp.
      if (parts[i].size) {
        EXPECT_EQ(std::memcmp(decoder.component(i).data(), parts[i].data, parts[i].size), 0);
      }
    }
    ++id;
  }
}

// One byte cuts the stream at every possible place, 7 drifts across field boundaries, and 1 << 20
// exceeds the largest message, which leaves the read size to the decoder's buffer and the socket.
INSTANTIATE_TEST_SUITE_P(Chunks, PortsWireSplit, ::testing::Values(1, 7, 4096, 1 << 20));

// `bytes` is a header without any payload, `reason` a piece of the error text it must cause, and
// `name` becomes the suffix of the test's name.
struct MalformedCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  const char* reason;
};
// gtest finds this by argument-dependent lookup and prints the name in place of a dump of the
// struct's bytes.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class PortsWireMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(PortsWireMalformed, IsRefusedBeforeAnythingIsAllocated) {
  const MalformedCase c = GetParam();
  // Stands in for a caller's own check of the header. An error Status makes the decoder refuse the
  // message, and its text must come out as the decoder's error.
  const auto refuse99 = [](const wire::Header& h, auto) {
    return h.id == 99 ? Status(Error{"id 99 refused"}) : Status();
  };
  // A good message first: what comes before the broken one is still read.
  std::vector<std::uint8_t> stream = test::rawHeader(wire::kMagic, 5, 0, {1});
  // The single payload byte that the header of message 5 announces; the broken header follows
  // directly behind it.
  stream.push_back(0x11);
  stream.insert(stream.end(), c.bytes.begin(), c.bytes.end());
  // At most 4 components, 100 bytes in each and 150 bytes in all; the cases below are built around
  // these numbers.
  const wire::DecodedStream read = wire::decodeStream(stream, {4, 100, 150}, refuse99);
  ASSERT_EQ(read.messages.size(), 1u);
  EXPECT_EQ(read.messages[0].header.id, 5u);
  EXPECT_NE(read.error.find(c.reason), std::string::npos) << read.error;

  // Byte by byte, the decoder stops at the same point and stays failed.
  wire::MessageDecoder decoder({4, 100, 150}, refuse99);
  Result r = Result::NeedMore;
  // Only the broken bytes are fed here, without the good message. If the decoder waited for
  // payload before it judged the header, the bytes would run out with NeedMore and the next
  // assertion would fail.
  for (std::size_t i = 0; i < c.bytes.size() && r == Result::NeedMore; ++i) {
    decoder.buffer()[0] = c.bytes[i];
    r = decoder.commit(1);
  }
  ASSERT_EQ(r, Result::Error);
  EXPECT_EQ(decoder.error(), read.error);
  EXPECT_EQ(decoder.commit(1), Result::Error) << "a failed decoder stays failed";
}

// Each case breaks one rule. Five lengths exceed the limit of 4 components. 1 << 32 would turn
// into 0 if cut to 32 bits, and all ones would wrap around in a sum. 100 and 51 each pass the
// limit of 100, but together make 151, over 150.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortsWireMalformed,
    ::testing::Values(
        MalformedCase{"BadMagic", test::rawHeader(0x50545448, 1, 0, {}), "bad magic"},
        MalformedCase{"UnknownFlags", test::rawHeader(wire::kMagic, 1, 2, {}), "flags"},
        MalformedCase{"TooManyComponents", test::rawHeader(wire::kMagic, 1, 0, {1, 1, 1, 1, 1}),
                      "too many components"},
        MalformedCase{"CountOf4Billion",
                      [] {
                        auto h = test::rawHeader(wire::kMagic, 1, 0, {});
                        // Overwrites the component count with 0xffffffff. No lengths follow, so
                        // the count has to be refused before anything is reserved or read for it.
                        h[12] = h[13] = h[14] = h[15] = 0xff;
                        return h;
                      }(),
                      "too many components"},
        MalformedCase{"LengthOf4GiB", test::rawHeader(wire::kMagic, 1, 0, {1ull << 32}), "too long"},
        MalformedCase{"LengthOfAllOnes", test::rawHeader(wire::kMagic, 1, 0, {~0ull}), "too long"},
        MalformedCase{"TotalOverLimit", test::rawHeader(wire::kMagic, 1, 0, {100, 51}), "message too long"},
        MalformedCase{"RefusedByCheck", test::rawHeader(wire::kMagic, 99, 0, {}), "id 99"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PortsWire, SendWaitsOnlyUntilTheDeadlineOrAWakeAndNeverRaisesSigpipe) {
  // 4 MiB is more than the socket takes while nobody reads the other end, so a send has to stall
  // partway.
  std::vector<std::uint8_t> frame(4u << 20);
  const wire::ConstBytes part{frame.data(), frame.size()};
  {
    auto [a, b] = socketPair();
    const Expected<std::size_t> first = wire::writeWithoutWaiting(a.get(), {2, 0, 1}, {&part, 1});
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_GT(*first, 0u) << "the queue takes part of the frame at once";
    EXPECT_LT(*first, wire::messageSize({&part, 1}));
    const auto start = std::chrono::steady_clock::now();
    // The last argument is the number of bytes already written, header included, so the send
    // resumes inside the frame instead of starting it again.
    const Status stalled = wire::sendMessage(a.get(), {2, 0, 1}, {&part, 1}, start + 100ms, *first);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().message, "timed out");
    // The lower bound leaves 5 ms for rounding in the wait, the upper one leaves room for a busy
    // machine while still catching a send that ignores its deadline.
    EXPECT_GE(waited, 95ms);
    EXPECT_LT(waited, 5s);

    b.reset();  // the peer goes away; with SIGPIPE raised this process would die here
    const Status broken =
        wire::sendMessage(a.get(), {2, 0, 1}, {&part, 1}, std::chrono::steady_clock::now() + 1s);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "Broken pipe");
  }
  {
    // A wake descriptor that becomes readable ends the wait long before the deadline.
    auto [a, b] = socketPair();
    auto [wakeOurs, wakeTheirs] = socketPair();
    std::thread waker([&] {
      std::this_thread::sleep_for(50ms);
      (void)!::write(wakeTheirs.get(), "x", 1);
    });
    const auto start = std::chrono::steady_clock::now();
    // The offset 0 starts a new frame. The queue fills first, then the send waits for room or for
    // the wake descriptor. With the deadline 60 s away, an end within 30 s can only come from the
    // wake.
    const Status woken = wire::sendMessage(a.get(), {2, 0, 1}, {&part, 1}, start + 60s, 0, wakeOurs.get());
    // Joined before the assertions, because a failing ASSERT returns from the test and destroying
    // a thread that is still joinable ends the process.
    waker.join();
    ASSERT_FALSE(woken);
    EXPECT_EQ(woken.error().message, "called off");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  }
}

TEST(PortsWire, AMessageTheWireCannotCarryFailsBeforeAnyByte) {
  auto [a, b] = socketPair();
  // One part over the limit of 64. The header's count agrees with the parts, so the limit is the
  // only reason to refuse.
  std::vector<wire::ConstBytes> parts(wire::kMaxComponents + 1);
  const Expected<std::size_t> tooMany =
      wire::writeWithoutWaiting(a.get(), {2, 0, std::uint32_t(parts.size())}, parts);
  ASSERT_FALSE(tooMany);
  EXPECT_NE(tooMany.error().message.find("at most 64"), std::string::npos) << tooMany.error().message;
  // The header announces 3 components but none are given; sent like this, the reader would take
  // whatever came next for the missing ones.
  const Status miscounted = wire::sendMessage(a.get(), {2, 0, 3}, {}, std::chrono::steady_clock::now() + 1s);
  EXPECT_FALSE(miscounted);
  // A timeout of 0 is enough, since bytes written to a Unix socket are readable at the other end
  // as soon as the write returns.
  pollfd p{b.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "nothing was written";
}

// ---- service folder

TEST(PortsRegistry, ServiceNamesArePlainTokens) {
  // 100 characters is the longest name accepted; 101 is refused below.
  for (const std::string& ok : {std::string("org.framewell.virtualcam"), std::string("a"),
                                std::string("A-b_c.9"), std::string(100, 'x')}) {
    EXPECT_TRUE(fw::posix::isServiceName(ok)) << ok;
  }
  const std::string tooLong(101, 'x');
  // The explicit length 3 keeps the zero byte inside the last short name. Without it the string
  // would end at "a", which is a valid name.
  for (const std::string& bad :
       {std::string(), std::string("."), std::string(".hidden"), std::string("../x"), std::string("a/b"),
        std::string("a b"), std::string("a\nb"), std::string("é"), std::string("a\0b", 3), tooLong}) {
    EXPECT_FALSE(fw::posix::isServiceName(bad)) << bad;
    // The path is refused by the same rule, so a name such as "../x" cannot lead out of the
    // service folder.
    const Expected<std::string> path = ports::servicePath(bad, false);
    ASSERT_FALSE(path);
    EXPECT_NE(path.error().message.find("invalid service name"), std::string::npos);
  }
}

TEST(PortsRegistry, FoldersArePrivateAndOnlyOurs) {
  test::IsolatedEnvironment env;
  const std::string runtime = env.runtimeDir().toStdString();
  // The parent folder exists beforehand with wider permissions, so the loop below shows that an
  // existing folder is tightened to 0700 and not only that a new one is created that way.
  ASSERT_EQ(::mkdir((runtime + "/framewell").c_str(), 0755), 0);
  const Expected<std::string> made = ports::servicesDirectory(true);
  ASSERT_TRUE(made) << made.error().message;
  const std::string dir = *made;
  ASSERT_EQ(dir, runtime + "/framewell/services");
  struct stat st {};
  for (const std::string& d : {runtime + "/framewell", dir}) {
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
  // A folder planted by someone else is not used.
  if (::getuid() == 0) {
    // Only root may give a folder away, hence the condition. The mode stays 0700, so ownership
    // alone must cause the refusal.
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    const Expected<std::string> planted = ports::servicesDirectory(true);
    ASSERT_FALSE(planted);
    EXPECT_NE(planted.error().message.find("another user"), std::string::npos) << planted.error().message;
    ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
  }
  ASSERT_EQ(::rmdir(dir.c_str()), 0);
  // The link leads to a folder that exists, so a check that followed it would find a usable
  // directory. The link itself has to be examined.
  ASSERT_EQ(::symlink("/tmp", dir.c_str()), 0);
  const Expected<std::string> linked = ports::servicesDirectory(true);
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().message.find("symbolic link"), std::string::npos) << linked.error().message;
}

// ---- service ports on the event loop

class PortsServicePort : public ::testing::Test, public PortDelegate {
 protected:
  // Qt allows one application object at a time, so the suite shares one. It keeps references to
  // argc and argv, which is why they are static and outlive this function.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "ports_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QCoreApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  // Stores a copy, including its sendPort, so that a test can reply after the callback has
  // returned.
  void handlePortMessage(PortMessage& message) override { received_.push_back(message); }

  // Runs `body` in a child process; its exit code, or -1 when it did not end in time.
  static int runChild(const std::function<int()>& body, std::chrono::milliseconds timeout = 10s) {
    const pid_t pid = ::fork();
    // _exit leaves without running exit handlers or static destructors inherited from the parent,
    // and keeps the child from going on with the remaining tests. Only the exit code reaches the
    // parent, so `body` must report through it and not through gtest macros.
    if (pid == 0) ::_exit(body());
    int status = 0;
    // WNOHANG makes each check return at once, so a port scheduled on this thread can serve the
    // child in the meantime.
    const bool ended = test::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    // Death by a signal is reported as a shell does it: signal 11 gives 139, apart from the small
    // codes the bodies return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  static inline QCoreApplication* app_ = nullptr;
  // gtest builds a new fixture for each test, so names and messages do not carry over. Members are
  // destroyed in reverse order: the stored messages and their reply ports go before the
  // environment.
  test::IsolatedEnvironment env_;
  std::vector<PortMessage> received_;
};

TEST_F(PortsServicePort, DeliversMessagesOnTheLoopWithTheConnectionAsReplyPort) {
  auto obtained = ServicePort::servicePortWithName("org.test.deliver");
  ASSERT_TRUE(obtained) << obtained.error().message;
  const std::shared_ptr<ServicePort> port = *obtained;
  port->setDelegate(this);
  port->scheduleInCurrentThread();

  // The child sends two messages, then expects the reply sent through the first one's port.
  const pid_t child = ::fork();
  // The child speaks the wire format through raw helpers and leaves the inherited port and event
  // loop alone. Its exit code names the step that failed: 2 no connection, 3 no reply, 4 a wrong
  // reply.
  if (child == 0) {
    UniqueFd fd = test::rawClient("org.test.deliver", false);
    if (!fd) ::_exit(2);
    test::sendRaw(fd.get(), 1, wire::kFlagReplyPort, {{'h', 'i'}, {}, {1, 2, 3}});
    test::sendRaw(fd.get(), 5, 0);
    test::RawMessage m;
    if (test::readMessage(fd.get(), m, 10s) != test::ReadEnd::Message) ::_exit(3);
    ::_exit(m.id == 42 && m.flags == 0 && m.components.size() == 1 && m.components[0].size() == 2 ? 0 : 4);
  }
  // The wait runs the event loop, on which the port accepts the child and calls the delegate.
  ASSERT_TRUE(test::waitUntil([&] { return received_.size() == 2; }, 10s));
  EXPECT_EQ(received_[0].msgid, 1u);
  ASSERT_EQ(received_[0].components.size(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(received_[0].components[0].data()), 2), "hi");
  EXPECT_EQ(received_[0].components[1].size(), 0u);
  EXPECT_EQ(received_[0].components[2].size(), 3u);
  ASSERT_TRUE(received_[0].sendPort);
  EXPECT_EQ(received_[1].msgid, 5u);
  EXPECT_FALSE(received_[1].sendPort) << "no reply flag, no reply port";

  // Both bytes are equal, so the value looks the same in either byte order.
  const std::uint16_t two = 0x0202;
  const PortData reply[] = {PortData::ofValue(two)};
  // The child is still blocked in its read, so its connection is open and the reply travels back
  // over the one that brought message 1.
  const Status sent = received_[0].sendPort->sendBeforeDate(42, reply, std::chrono::steady_clock::now() + 1s);
  EXPECT_TRUE(sent) << sent.error().message;
  int status = 0;
  ASSERT_TRUE(test::waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 10s));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PortsServicePort, NameIsHeldOnceAndAStaleSocketIsReplaced) {
  // Held by a live process.
  auto holder =
      std::make_unique<test::ChildProcess>(QStringLiteral(FRAMEWELL_BIN_DIR "/framewell-test-server"),
                                           QStringList{"--service", "org.test.name", "--interval", "1000"});
  // The name is certain to be taken only once the server has reported its start; trying earlier
  // could win the race and obtain it.
  ASSERT_TRUE(holder->waitForOutput("SERVER STARTED", 10s));
  auto refused = ServicePort::servicePortWithName("org.test.name");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("held by another process"), std::string::npos)
      << refused.error().message;

  // Its holder dies without cleaning up: the socket stays, but the name is free.
  holder->signal(SIGKILL);
  // The name is tried again only after the process has ended, since a kill takes effect with some
  // delay and the name could still be held until then.
  holder->wait(5s);
  const std::string path = *ports::servicePath("org.test.name", false);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0) << "the dead holder's socket is still there";
  auto obtained = ServicePort::servicePortWithName("org.test.name");
  ASSERT_TRUE(obtained) << obtained.error().message;
  std::shared_ptr<ServicePort> port = *obtained;
  port->setDelegate(this);
  port->scheduleInCurrentThread();
  EXPECT_EQ(runChild([] { return test::rawClient("org.test.name") ? 0 : 1; }), 0);
  // The child passes no `false` to rawClient as the delivery test does, and sends nothing itself;
  // the one message expected here comes from that helper.
  EXPECT_TRUE(test::waitUntil([&] { return received_.size() == 1; }, 10s));

  // Held within this process too, until the holder goes; then the name is free at once.
  EXPECT_FALSE(ServicePort::servicePortWithName("org.test.name"));
  // `obtained` and `port` share ownership. Overwriting the first with an error and resetting the
  // second drops both references; with either left, the name would stay held.
  obtained = Error{"released"};
  port.reset();
  EXPECT_NE(::lstat(path.c_str(), &st), 0) << "the socket goes with its holder";
  EXPECT_NE(::lstat((path + ".lock").c_str(), &st), 0) << "so does the lock file";
  EXPECT_TRUE(ServicePort::servicePortWithName("org.test.name"));
}

TEST_F(PortsServicePort, PeersOfAnotherUserAreClosed) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto obtained = ServicePort::servicePortWithName("org.test.uid");
  ASSERT_TRUE(obtained) << obtained.error().message;
  const std::shared_ptr<ServicePort> port = *obtained;
  port->setDelegate(this);
  port->scheduleInCurrentThread();
  // Open the way on purpose, as a careless setup might, so that only the credential check is left.
  const std::string path = *ports::servicePath("org.test.uid", false);
  // Connecting needs search permission on every folder of the path and write permission on the
  // socket. The steps below open the services folder, its parent, the runtime folder, the folder
  // above that, and last the socket.
  const std::string services = path.substr(0, path.rfind('/'));
  ASSERT_EQ(::chmod(services.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(services.substr(0, services.rfind('/')).c_str(), 0755), 0);
  const std::string runtime = env_.runtimeDir().toStdString();
  ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(runtime.substr(0, runtime.rfind('/')).c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0777), 0);

  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because after setuid the process is no longer root and may not change
    // it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Exit code 3 would mean that file permissions stopped the child, in which case the credential
    // check was not reached.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    test::sendRaw(fd.get(), 1, wire::kFlagReplyPort);
    char byte;
    // This socket blocks, so the call lasts until the port hangs up. It returns 0 after a plain
    // close and ECONNRESET when the port closed with the child's message still unread. A
    // connection left open would run into the parent's 10 s limit.
    const ssize_t n = ::recv(fd.get(), &byte, 1, 0);
    ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 4);  // hung up on
  }
  int status = 0;
  ASSERT_TRUE(test::waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 10s));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Hanging up is not enough: the message sent before it must not have reached the delegate
  // either.
  EXPECT_TRUE(received_.empty());
}

}  // namespace
}  // namespace fw
