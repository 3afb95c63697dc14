// The frame-protocol client against servers in child processes that send exactly the bytes a
// case asks for, well-formed or not; and framewell-probe against the real frame server.

#include "output/client/FrameProtocolClient.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <thread>

namespace fw {
namespace {

using namespace std::chrono_literals;
using Kind = FrameProtocolClient::EventKind;
using Bytes = std::vector<std::uint8_t>;

using fw::test::bin;

// Copies the value as it lies in memory, so the argument's type sets the length of the component:
// a double or std::uint64_t gives 8 bytes, 30000u gives 4. A literal of another type would change
// the message and not just the value.
template <class T>
Bytes bytesOf(T v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// The lengths in the header come from the parts themselves, so header and body agree here. Cases
// that need a header announcing more than is sent call test::rawHeader directly.
Bytes message(std::uint32_t id, std::uint32_t flags, const std::vector<Bytes>& parts) {
  std::vector<std::uint64_t> lengths;
  for (const auto& p : parts) lengths.push_back(p.size());
  Bytes out = test::rawHeader(wire::kMagic, id, flags, lengths);
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The pixel count is independent of w and h, so a case can pair a size with too few or too many
// bytes. Pixel byte i is i * 3 mod 256, which lets a test check one position: byte 11 is 33, byte
// 5000 is 152.
Bytes frame(double w, double h, std::size_t pixelBytes, std::uint64_t ts = 77) {
  Bytes pixels(pixelBytes);
  for (std::size_t i = 0; i < pixelBytes; ++i) pixels[i] = std::uint8_t(i * 3);
  return message(2, 0, {bytesOf(w), bytesOf(h), bytesOf(ts), pixels, bytesOf(30000u), bytesOf(1000u)});
}

// A one-shot server in a child process: accepts one client, checks its registration, writes
// `bytes` (in pieces of `chunk` bytes), then waits for the client to hang up.
class ScriptedServer {
 public:
  // Returns once the child listens, so a test may open its client right away. A chunk of 0 sends
  // all bytes in one piece, and a runAs of 0 keeps the current user.
  ScriptedServer(const std::string& service, Bytes bytes, std::size_t chunk = 0, uid_t runAs = 0) {
    const Expected<std::string> where = ports::servicePath(service, true);
    // EXPECT and not ASSERT, since a fatal assertion returns from the function and cannot be used
    // in a constructor.
    EXPECT_TRUE(where) << (where ? "" : where.error().message);
    const std::string path = where ? *where : std::string();
    // The loop climbs from the socket's folder through its parents and ends at the first path
    // without the test prefix, so /tmp itself keeps its mode. Without this the other user could
    // not create its socket there.
    if (runAs != 0) {
      // Let the stranger in, as a careless setup might; only the credential check is left.
      for (std::string d = path.substr(0, path.rfind('/')); d.find("/tmp/framewell-test-") == 0;
           d = d.substr(0, d.rfind('/'))) {
        ::chmod(d.c_str(), 0777);
      }
    }
    // The socket file exists from bind() on but refuses connections until listen(), so the
    // child says when it listens; it listens itself, since a client sees the credentials of
    // the process that called listen().
    int ready[2];
    // Only the child may keep the write end open: the parent closes its copy after the fork, or a
    // child that gave up would never show as end of file. Close-on-exec keeps the pipe out of
    // programs started later.
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    // The child shares the test's code but leaves through _exit, so it neither runs the
    // destructors of the copied test state nor goes on with the remaining tests.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::_exit(serve(path, bytes, chunk, runAs, ready[1]));
    }
    ::close(ready[1]);
    // A byte once it listens; end of file if it gave up before.
    pollfd p{ready[0], POLLIN, 0};
    ::poll(&p, 1, 10000);
    // The byte's value does not matter. A child that gave up before listening shows later, when
    // the client cannot connect or wait() returns the exit code.
    char c;
    [[maybe_unused]] const ssize_t got = ::read(ready[0], &c, 1);
    ::close(ready[0]);
  }
  // Covers the tests that never call wait(), and a child still blocked in accept(). After wait()
  // pid_ is -1, so a process already reaped is not signalled.
  ~ScriptedServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The child's verdict on the client's registration: 0 when it was exactly one kVirtCam_Connect.
  int wait() {
    // Call this after the client is destroyed, since the child stays until its peer hangs up or 5
    // s have passed. WNOHANG polling keeps a stuck child from blocking the test run.
    int status = 0;
    test::waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 10s);
    pid_ = -1;
    // 128 marks a child that ended by a signal, apart from the codes serve() returns: 1 for a
    // wrong registration, 20 for the change of user, 21 for bind, 22 for listen, 23 for accept.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }

 private:
  // Runs in the child only and reports through its return value, which becomes the exit status; a
  // gtest failure recorded here would be lost with the process.
  static int serve(const std::string& path, const Bytes& bytes, std::size_t chunk, uid_t runAs, int ready) {
    // The group goes first: once setuid has given up root, the process may no longer change its
    // group.
    if (runAs != 0 && (::setgid(runAs) != 0 || ::setuid(runAs) != 0)) return 20;
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The extra byte takes the terminating null along.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    // bind() fails on a path that already exists, hence the unlink before it.
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 21;
    if (::listen(listener.get(), 4) != 0) return 22;
    const char listening = 1;
    [[maybe_unused]] const ssize_t sent = ::write(ready, &listening, 1);
    ::close(ready);
    UniqueFd fd(::accept(listener.get(), nullptr, nullptr));
    if (!fd) return 23;
    test::RawMessage reg;
    // The verdict is kept, not acted on: the scripted bytes go out even after a wrong
    // registration, so the client's reaction and the registration are judged separately.
    const bool registered = test::readMessage(fd.get(), reg, 5s) == test::ReadEnd::Message && reg.id == 1 &&
                            reg.flags == wire::kFlagReplyPort && reg.components.empty();
    // With no bytes to send the step is 0 as well, but then the loop below does not run at all.
    const std::size_t step = chunk ? chunk : bytes.size();
    for (std::size_t at = 0; at < bytes.size(); at += step) {
      // The last piece may be shorter than a step, so the length is cut to what is left.
      test::writeAll(fd.get(), bytes.data() + at, std::min(step, bytes.size() - at));
      // The pause spreads a chunked message over time, so the client meets it half-arrived instead
      // of finding it whole in the socket buffer.
      if (chunk) std::this_thread::sleep_for(200us);
    }
    // The connection has to stay open after the last byte: leaving now would close it, and a
    // client expected to time out on an incomplete message would see a closed connection instead.
    // The recv does not block if the poll ran out.
    char c;
    pollfd p{fd.get(), POLLIN, 0};
    ::poll(&p, 1, 5000);
    (void)::recv(fd.get(), &c, 1, MSG_DONTWAIT);
    return registered ? 0 : 1;
  }
  pid_t pid_ = -1;
};

// One script and the first event the client must make of it. The reason needs to be only a part of
// the error text.
struct ServerCase {
  const char* name;
  Bytes bytes;
  Kind kind;
  const char* reason;  // for Closed
};
// Without this gtest would print the parameter as a dump of its raw bytes.
void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

class FrameClientServerMessages : public ::testing::TestWithParam<ServerCase> {};

// Each case gets a fresh server and client and looks at the first event. The opening must succeed
// even for malformed bytes, since they are judged when next() reads them.
TEST_P(FrameClientServerMessages, AreValidatedBeforeUse) {
  test::IsolatedEnvironment env;
  const ServerCase c = GetParam();
  ScriptedServer server("org.test.scripted", c.bytes);
  auto opened = FrameProtocolClient::open("org.test.scripted");
  ASSERT_TRUE(opened) << opened.error().message;
  std::unique_ptr<FrameProtocolClient> client = std::move(*opened);
  const auto e = client->next(10s);
  ASSERT_EQ(e.kind, c.kind) << e.error;
  if (c.kind == Kind::Closed) {
    EXPECT_NE(e.error.find(c.reason), std::string::npos) << e.error;
    // A broken stream cannot be picked up again, so the closed state has to hold for later calls
    // too.
    EXPECT_EQ(client->next(10ms).kind, Kind::Closed) << "stays closed";
  }
  if (c.kind == Kind::Frame) {
    // The fractions survive in the reported size, while the pixels are counted from whole sides:
    // 3.9 x 2.5 gives 3 * 2 * 2 = 12 bytes.
    EXPECT_EQ(e.frame->width, 3.9);
    EXPECT_EQ(e.frame->height, 2.5);
    EXPECT_EQ(e.frame->timestamp, 77u);
    EXPECT_EQ(e.frame->fpsNumerator, 30000u);
    EXPECT_EQ(e.frame->fpsDenominator, 1000u);
    ASSERT_EQ(e.frame->pixels.size(), 12u);
    EXPECT_EQ(e.frame->pixels[11], 33);
  }
  // Destroying the client is the hang-up that the child waits for, so it must come before wait().
  client.reset();
  EXPECT_EQ(server.wait(), 0) << "the client registers with exactly one kVirtCam_Connect";
}

// Replaces one component of an otherwise well-formed frame, so its length is the only thing wrong.
// The index counts from 0 but the client's errors count from 1: index 5 is reported as "component
// 6".
Bytes frameWithPart(int index, Bytes replacement) {
  std::vector<Bytes> parts = {bytesOf(3.9), bytesOf(2.5),    bytesOf(std::uint64_t(77)),
                              Bytes(12),    bytesOf(30000u), bytesOf(1000u)};
  parts[index] = std::move(replacement);
  return message(2, 0, parts);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Most cases break one rule so that the reason is unambiguous. HugeWidth has a height of 0, for
// which no pixel bytes are due, so only the range check can refuse it. The 4 GiB length, which 32
// bits would cut to 0, is sent as a bare header and must be refused without waiting for a body.
// The names become test names, so they have to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameClientServerMessages,
    ::testing::Values(
        ServerCase{"Frame", frame(3.9, 2.5, 12), Kind::Frame, ""},
        ServerCase{"Disconnect", message(3, 0, {}), Kind::Disconnect, ""},
        ServerCase{"BadMagic", Bytes(16, 0x41), Kind::Closed, "bad magic"},
        ServerCase{"UnknownId", message(5, 0, {}), Kind::Closed, "unexpected message id 5"},
        ServerCase{"ConnectFromServer", message(1, 0, {}), Kind::Closed, "unexpected message id 1"},
        ServerCase{"ReplyFlag", message(3, 1, {}), Kind::Closed, "flags"},
        ServerCase{"DisconnectWithComponents", message(3, 0, {{1}}), Kind::Closed,
                   "disconnect message with components"},
        ServerCase{"FiveComponents", message(2, 0, {{}, {}, {}, {}, {}}), Kind::Closed,
                   "frame with 5 components"},
        ServerCase{"SevenComponents", message(2, 0, std::vector<Bytes>(7)), Kind::Closed,
                   "too many components"},
        ServerCase{"ShortWidth", frameWithPart(0, Bytes(4)), Kind::Closed, "component 1 has 4 bytes"},
        ServerCase{"LongRate", frameWithPart(5, Bytes(8)), Kind::Closed, "component 6 has 8 bytes"},
        ServerCase{"PixelsShort", frame(3.9, 2.5, 10), Kind::Closed, "pixel component of 10 bytes"},
        ServerCase{"PixelsLong", frame(3.9, 2.5, 14), Kind::Closed, "pixel component of 14 bytes"},
        ServerCase{"NaNWidth", frame(kNaN, 2, 0), Kind::Closed, "out of range"},
        ServerCase{"InfiniteHeight", frame(2, kInf, 0), Kind::Closed, "out of range"},
        ServerCase{"NegativeWidth", frame(-4, 2, 0), Kind::Closed, "out of range"},
        ServerCase{"HugeWidth", frame(1e9, 0, 0), Kind::Closed, "out of range"},
        ServerCase{"PixelLengthOf4GiB", test::rawHeader(wire::kMagic, 2, 0, {8, 8, 8, 1ull << 32, 4, 4}),
                   Kind::Closed, "too long"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(FrameClient, FrameArrivingInPiecesAfterAQuietSpell) {
  test::IsolatedEnvironment env;
  Bytes bytes = frame(3.9, 2.5, 12);
  // Its own timestamp, 78, tells this frame from the first. Its 6144 pixel bytes take 878 pieces
  // of 7, at least 175 ms of pauses, far beyond the 1 ms waits below.
  const Bytes big = frame(64, 48, 64 * 48 * 2, 78);
  bytes.insert(bytes.end(), big.begin(), big.end());
  ScriptedServer server("org.test.pieces", bytes, 7);
  auto opened = FrameProtocolClient::open("org.test.pieces");
  ASSERT_TRUE(opened) << opened.error().message;
  std::unique_ptr<FrameProtocolClient> client = std::move(*opened);
  auto e = client->next(10s);
  ASSERT_EQ(e.kind, Kind::Frame) << e.error;
  EXPECT_EQ(e.frame->pixels.size(), 12u);
  // The big frame comes 7 bytes at a time; short waits time out and the message survives them.
  int timeouts = 0;
  while ((e = client->next(1ms)).kind == Kind::Timeout) ++timeouts;
  ASSERT_EQ(e.kind, Kind::Frame) << e.error;
  // Proves that the message really was interrupted; had it arrived within one wait, the test would
  // show nothing about resuming.
  EXPECT_GT(timeouts, 0);
  EXPECT_EQ(e.frame->timestamp, 78u);
  ASSERT_EQ(e.frame->pixels.size(), 64u * 48 * 2);
  // 15000 mod 256 is 152. A piece lost or read twice before this point would shift the pattern.
  EXPECT_EQ(e.frame->pixels[5000], std::uint8_t(5000 * 3));
  client.reset();
  EXPECT_EQ(server.wait(), 0);
}

// This process's resident memory, in bytes.
std::size_t residentBytes() {
  QFile statm("/proc/self/statm");
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  // The fields are counts of pages, the second being the resident ones.
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toULongLong() * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

TEST(FrameClient, AHugeFrameCostsMemoryOnlyAsItsBytesArrive) {
  // The largest frame the protocol allows (16384 x 16384, 512 MiB of pixels) announced, and
  // then only 1 MiB of it sent: the client holds about what came, not what was announced.
  test::IsolatedEnvironment env;
  Bytes bytes = test::rawHeader(wire::kMagic, 2, 0, {8, 8, 8, 16384ull * 16384 * 2, 4, 4});
  for (const Bytes& part : {bytesOf(16384.0), bytesOf(16384.0), bytesOf(std::uint64_t(5))})
    bytes.insert(bytes.end(), part.begin(), part.end());
  bytes.resize(bytes.size() + (1u << 20), 0x80);
  ScriptedServer server("org.test.huge", bytes);
  auto opened = FrameProtocolClient::open("org.test.huge");
  ASSERT_TRUE(opened) << opened.error().message;
  std::unique_ptr<FrameProtocolClient> client = std::move(*opened);
  // Taken after the opening, when the test's own copy of the bytes is already in memory and so not
  // counted as growth. The server's copy belongs to another process.
  const std::size_t before = residentBytes();
  // Each wait must time out, as the frame is never completed; together they give the client time
  // to read the 1 MiB.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(client->next(100ms).kind, Kind::Timeout);
  const std::size_t grown = residentBytes() - before;
  std::printf("resident memory grew by %zu KiB for a 512 MiB frame header and 1 MiB of pixels\n",
              grown >> 10);
  // 16 MiB leaves ample room above the 1 MiB sent, yet is far below the 512 MiB that reserving the
  // announced size and touching it would cost.
  EXPECT_LT(grown, std::size_t{16} << 20);

  // One more than the protocol allows is refused from the lengths alone.
  ScriptedServer tooBig("org.test.toobig",
                        test::rawHeader(wire::kMagic, 2, 0, {8, 8, 8, 16384ull * 16384 * 2 + 2, 4, 4}));
  // The opening still succeeds, as the excess of 2 bytes, one pixel, is in the message and not in
  // the connection.
  auto refused = FrameProtocolClient::open("org.test.toobig");
  ASSERT_TRUE(refused) << refused.error().message;
  const auto e = (*refused)->next(10s);
  EXPECT_EQ(e.kind, Kind::Closed);
  EXPECT_NE(e.error.find("too long"), std::string::npos) << e.error;
}

TEST(FrameClient, NoServerAndAServerOfAnotherUserAreRefused) {
  test::IsolatedEnvironment env;
  auto refusedWith = [](const std::string& service) {
    auto opened = FrameProtocolClient::open(service);
    // The text for a success matches none of the expected reasons, so an unexpected client fails
    // the check with a readable message.
    return opened ? std::string("(a client)") : opened.error().message;
  };
  const std::string none = refusedWith("org.test.none");
  EXPECT_NE(none.find("no server holds org.test.none"), std::string::npos) << none;
  const std::string escape = refusedWith("../escape");
  EXPECT_NE(escape.find("invalid service name"), std::string::npos) << escape;

  // The checks above have run by now, so without root only the part with the other user is
  // skipped.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // The frame it would send is valid, which leaves the server's user as the only ground for
  // refusal.
  ScriptedServer stranger("org.test.stranger", frame(3.9, 2.5, 12), 0, 65534);
  const std::string other = refusedWith("org.test.stranger");
  EXPECT_NE(other.find("runs as another user"), std::string::npos) << other;
}

TEST(FrameClient, AServerThatHangsUpBeforeTheRegistrationIsAConnectionThatEnded) {
  // Reached, and gone before the registration went out: a client all the same, as when the
  // server hangs up a moment later. Its socket wakes a caller that polls it, and its first
  // event says why.
  int ends[2];
  // Closing one end before the client gets the other makes the hang-up certain, where a real
  // server would leave it to timing.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  ::close(ends[1]);
  auto client = FrameProtocolClient::registerOver(UniqueFd(ends[0]));
  ASSERT_TRUE(client);
  pollfd p{client->fd(), POLLIN, 0};
  // A timeout of 0 means the descriptor must be ready already, or a caller that polls before
  // next() would sleep on a dead connection.
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  EXPECT_FALSE(client->sendState({CameraState::Ready, kReadersUnknown, {}}));
  // The second round checks that the reason stays available and is not used up by the first event.
  for (int i = 0; i < 2; ++i) {
    const auto e = client->next(0ms);
    EXPECT_EQ(e.kind, Kind::Closed);
    EXPECT_EQ(e.error, "cannot register: Broken pipe");
  }
}

// ---- framewell-probe

TEST(FrameClientProbe, PrintsAndSavesFrames) {
  test::IsolatedEnvironment env;
  test::ChildProcess server(bin("framewell-test-server"),
                            {"--service", "org.test.probe", "--size", "7x3", "--interval", "10"});
  ASSERT_TRUE(server.waitForOutput("SERVER STARTED", 10s));
  test::TempDir dir;
  test::ChildProcess probe(bin("framewell-probe"),
                           {"--service", "org.test.probe", "--count", "3", "--save", dir.path() + "/"});
  ASSERT_EQ(probe.wait(10s), 0) << probe.standardError().toStdString();
  const QStringList lines = probe.standardOutput().split('\n', Qt::SkipEmptyParts);
  // One line for the registration and one for each of the three frames.
  ASSERT_EQ(lines.size(), 4) << probe.standardOutput().toStdString();
  EXPECT_EQ(lines[0], "registered with org.test.probe");
  const QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
  // The padded numbers make the order by name the order of arrival, so files[i] belongs to lines[i
  // + 1].
  ASSERT_EQ(files, QStringList({"frame-000001-7x3.uyvy", "frame-000002-7x3.uyvy", "frame-000003-7x3.uyvy"}));
  for (int i = 0; i < 3; ++i) {
    // The timestamp is captured, not fixed: the server sends from its start, so the first frame
    // the probe gets need not be its frame 1. The size is 7 * 3 * 2 = 42 bytes.
    const QRegularExpressionMatch m =
        QRegularExpression(
            QString("^frame %1: 7 x 3, timestamp (\\d+), rate 30000/1000, 42 bytes$").arg(i + 1))
            .match(lines[i + 1]);
    ASSERT_TRUE(m.hasMatch()) << lines[i + 1].toStdString();
    QFile f(dir.filePath(files[i]));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    ASSERT_EQ(data.size(), 42);
    const unsigned n = m.captured(1).toUInt();
    // The server fills byte b of frame n with (n + b) mod 256, so this ties the saved file to the
    // timestamp printed for it.
    for (int b = 0; b < 42; ++b) ASSERT_EQ(std::uint8_t(data[b]), std::uint8_t(n + b));
  }
}

TEST(FrameClientProbe, RegistersAgainWithEachNewServer) {
  test::IsolatedEnvironment env;
  test::ChildProcess probe(bin("framewell-probe"), {"--service", "org.test.again", "--count", "6"});
  ASSERT_TRUE(probe.waitForOutput("waiting for org.test.again", 10s));
  {
    // The frame n after which the client is first counted sets the end at n + 3, so this server
    // gives the probe four frames at most; the six it wants need a second one.
    test::ChildProcess first(bin("framewell-test-server"),
                             {"--service", "org.test.again", "--interval", "10", "--stop-at-clients", "1"});
    ASSERT_EQ(first.wait(10s), 0);
  }
  ASSERT_TRUE(probe.waitForOutput("server disconnected\nconnection closed:", 10s))
      << probe.standardOutput().toStdString();
  test::ChildProcess second(bin("framewell-test-server"),
                            {"--service", "org.test.again", "--interval", "10"});
  ASSERT_EQ(probe.wait(10s), 0) << probe.standardOutput().toStdString();
  const QString out = probe.standardOutput();
  EXPECT_EQ(out.count("registered with org.test.again"), 2) << out.toStdString();
  // The probe's count runs on across servers, and 8 x 2 is the test server's default size.
  EXPECT_TRUE(out.contains("frame 6: 8 x 2"));
}

TEST(FrameClientProbe, CommandLineAndSaveErrors) {
  test::IsolatedEnvironment env;
  test::ChildProcess help(bin("framewell-probe"), {"--help"});
  EXPECT_EQ(help.wait(5s), 0);
  EXPECT_TRUE(help.standardOutput().startsWith("Usage: framewell-probe"));
  // Exit code 2 stands for a command line that cannot be used; the later failure to save a frame
  // gives 1.
  for (const QStringList& bad :
       {QStringList{"--bogus"}, QStringList{"--count", "0"}, QStringList{"--count", "-3"},
        QStringList{"--count", "x"}, QStringList{"--service"}, QStringList{"--service", "../../etc"}}) {
    test::ChildProcess p(bin("framewell-probe"), bad);
    EXPECT_EQ(p.wait(5s), 2) << bad.join(' ').toStdString();
  }
  test::ChildProcess server(bin("framewell-test-server"), {"--service", "org.test.save", "--interval", "10"});
  ASSERT_TRUE(server.waitForOutput("SERVER STARTED", 10s));
  // A folder that is not there is refused before anything is received.
  test::ChildProcess missing(bin("framewell-probe"),
                             {"--service", "org.test.save", "--save", "/nonexistent/dir"});
  EXPECT_EQ(missing.wait(10s), 2);
  EXPECT_TRUE(missing.standardError().contains("no folder \"/nonexistent/dir\""))
      << missing.standardError().toStdString();
  // A file of the frame's name is never overwritten: the probe stops with the reason.
  test::TempDir dir;
  {
    QFile taken(dir.filePath("frame-000001-8x2.uyvy"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  }
  // The server sends its default 8x2, so the probe's first frame wants the very name taken above.
  test::ChildProcess probe(bin("framewell-probe"), {"--service", "org.test.save", "--save", dir.path()});
  EXPECT_EQ(probe.wait(10s), 1);
  EXPECT_TRUE(probe.standardError().contains("cannot save " + dir.filePath("frame-000001-8x2.uyvy")))
      << probe.standardError().toStdString();
}

}  // namespace
}  // namespace fw
