// framewell-fuzz-seeds DIR: writes the seed inputs of the fuzz targets into DIR/<target>/, made
// by the real encoders and peers: port messages as the frame server's and camera's encoder
// writes them, a real publisher's entry file and what it sends a reader, release pages with
// links of each kind. scripts/fuzz seeds runs it (and adds YUV4MPEG2 streams from ffmpeg).

#include "output/protocol/CameraState.h"
#include "output/protocol/FrameProtocol.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/ports/PortWire.h"
#include "platform/sharing/Protocol.h"
#include "platform/sharing/PublishedEntry.h"
#include "platform/sharing/Publisher.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::string;
namespace fs = std::filesystem;

// Set once by main() before the seed functions run, and read by write(), which puts each target's
// folder below it.
fs::path gTop;

// Creates the target's folder on first use. Opening the stream truncates an existing file, so a
// second run into the same DIR replaces a seed of the same name instead of appending to it.
void write(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path dir = gTop / target;
  fs::create_directories(dir);
  std::ofstream(dir / ("seed-" + name), std::ios::binary) << bytes;
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "framewell-fuzz-seeds: %s\n", why.c_str());
  std::exit(1);
}

// The bytes the port layer's encoder writes for one message.
Bytes portMessage(std::uint32_t id, std::uint32_t flags, const std::vector<Bytes>& components) {
  int pair[2];
  // The encoder writes to a descriptor, so a connected pair of sockets catches its bytes. Nothing
  // reads the other end until sendMessage() has returned, so a message must fit in the socket's
  // buffers; the seeds are small enough for that.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) fail("socketpair");
  fw::UniqueFd a(pair[0]), b(pair[1]);
  std::vector<fw::wire::ConstBytes> parts;
  for (const Bytes& c : components) parts.push_back({c.data(), c.size()});
  const auto sent = fw::wire::sendMessage(a.get(), {id, flags, std::uint32_t(parts.size())}, parts,
                                          std::chrono::steady_clock::now() + std::chrono::seconds(1));
  if (!sent) fail("a port message was not sent");
  Bytes out(fw::wire::messageSize(parts), '\0');
  // The message is already queued when this runs, so one call can take it whole. The socket is
  // non-blocking: should bytes be missing, the call returns a short count, or -1, instead of
  // waiting, and the run stops.
  if (::recv(b.get(), out.data(), out.size(), MSG_WAITALL) != ssize_t(out.size()))
    fail("a port message was cut");
  return out;
}

// The object's own bytes in the machine's byte order. The argument's type decides the component's
// length (8 for a double, 4 for a std::uint32_t), which is why callers cast plain literals. T must
// be trivially copyable.
template <class T>
Bytes valueBytes(T v) {
  return Bytes(reinterpret_cast<const char*>(&v), sizeof v);
}

Bytes stateMessage(const fw::CameraStatus& status) {
  const auto parts = fw::encodeCameraStatus(status);
  std::vector<Bytes> components;
  for (const auto& p : parts) components.emplace_back(p.begin(), p.end());
  return portMessage(fw::kVirtCam_State, 0, components);
}

Bytes frameMessage(double width, double height, std::uint64_t timestamp) {
  // Two bytes per pixel, each side truncated before multiplying: 3.9 x 2.5 gives 3 * 2 * 2 = 12
  // bytes, while the message still carries 3.9 and 2.5. A side below 1 gives no pixels. Sides must
  // not be negative, as the conversion to an unsigned size would be undefined.
  const std::size_t bytes = std::size_t(width) * std::size_t(height) * 2;
  Bytes pixels(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) pixels[i] = char(i);
  return portMessage(fw::kVirtCam_Frame, 0,
                     {valueBytes(width), valueBytes(height), valueBytes(timestamp), pixels,
                      valueBytes(std::uint32_t(30000)), valueBytes(std::uint32_t(1000))});
}

void portSeeds() {
  // Has no components, and serves as the opening of most of the streams below, which are plain
  // concatenations of messages.
  const Bytes registration = portMessage(fw::kVirtCam_Connect, fw::wire::kFlagReplyPort, {});
  write("port-messages", "register", registration);
  write("port-messages", "register-ready", registration + stateMessage({fw::CameraState::Ready, 0, ""}));
  write("port-messages", "register-in-use", registration + stateMessage({fw::CameraState::InUse, 2, ""}));
  write("port-messages", "register-failed",
        registration + stateMessage({fw::CameraState::Failed, fw::kReadersUnknown,
                                     "no camera device labelled \"Framewell\": load it with sudo modprobe "
                                     "v4l2loopback, or name the device with --device"}));
  // One output of each kind. The values keep to the rules PortMessagesFuzz.cpp checks: a message
  // only with Failed, and a reader count other than 0 with InUse.
  write("port-messages", "register-outputs",
        registration +
            stateMessage(
                {fw::CameraState::InUse,
                 2,
                 "",
                 {{fw::CameraOutputKind::V4L2, fw::CameraState::Failed, 0, "",
                   "no camera device labelled \"Framewell\": load it with sudo modprobe v4l2loopback"},
                  {fw::CameraOutputKind::PipeWire, fw::CameraState::InUse, 2, "framewell-camera", ""},
                  {fw::CameraOutputKind::Raw, fw::CameraState::Ready, fw::kReadersUnknown, "stdout", ""}}}));
  write("port-messages", "unknown-ids",
        portMessage(fw::kVirtCam_Connect, 0, {"ignored"}) + portMessage(9, 0, {}) + registration +
            portMessage(2, 0, {"a", "b"}));

  write("frame-client", "frame-3.9x2.5", frameMessage(3.9, 2.5, 123456789));
  write("frame-client", "frames-then-disconnect",
        frameMessage(4, 2, 1000) + frameMessage(6, 3, 2000) + portMessage(fw::kVirtCam_Disconnect, 0, {}));
  // Both frames carry an empty pixel component: 0 x 0, and 0.5 x 7, whose width truncates to 0.
  write("frame-client", "empty-frame", frameMessage(0, 0, 5) + frameMessage(0.5, 7, 6));
}

void entrySeeds(const std::string& folder) {
  // The last text holds what a quoted format has to escape (quotes, a backslash, a tab, a line
  // break) and UTF-8 sequences of two, three and four bytes.
  const std::pair<const char*, fw::sharing::EntryText> texts[] = {
      {"plain", {"Main", "Player"}},
      {"empty-names", {"", ""}},
      {"quoted", {"\"Stage\" \\ left\tcamera\n", "Mixer \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA5"}},
  };
  for (const auto& [name, text] : texts) {
    // publish() is given the opened folder by move, so each text needs a freshly opened one.
    auto opened = fw::sharing::openSourcesFolder(true);
    if (!opened) fail("cannot open the sources folder: " + opened.error().message);
    auto entry = fw::sharing::PublishedEntry::publish(std::move(*opened), folder, "fuzz", text);
    if (!entry) fail("cannot publish an entry: " + entry.error().message);
    std::ifstream in(entry->entryPath(), std::ios::binary);
    write("sharing-entry", name, Bytes(std::istreambuf_iterator<char>(in), {}));
  }
}

// A reader's script (see SharingReaderFuzz.cpp) of what a real publisher sends.
class Script {
 public:
  // Cuts the bytes into steps of at most 2048, each an opcode, a 2-byte length and the data. The
  // descriptor goes with the first step: 5000 bytes with one become 2048 after 0x0A and the
  // memory's size, then 2048 and 904 after 0x00 each. Empty input adds nothing, even with a
  // descriptor.
  void send(const Bytes& bytes, int fd) {
    for (std::size_t at = 0; at < bytes.size(); at += 2048) {
      const Bytes part = bytes.substr(at, 2048);
      if (fd >= 0 && at == 0) {
        struct stat st {};
        ::fstat(fd, &st);
        out_ += char(0x0A);  // one descriptor: a memfd sealed against shrinking, of its size
        putLe(std::uint64_t(st.st_size), 4);
      } else {
        out_ += char(0x00);
      }
      putLe(part.size(), 2);
      out_ += part;
    }
  }
  void release(std::uint32_t generation, std::uint32_t slot) {
    out_ += char(0x01);
    putLe(generation, 4);
    putLe(slot, 4);
  }
  void hangUp() { out_ += char(0x03); }
  const Bytes& bytes() const { return out_; }

 private:
  // Lowest byte first: 2048 in two bytes is 0x00, 0x08. Higher bytes that do not fit in n are
  // dropped; n may be at most 8.
  void putLe(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_ += char(v >> (8 * i));
  }
  Bytes out_;
};

// Reads what the publisher has sent, each read with its descriptor, into the script; the last
// frame notice seen is kept for its release.
void readInto(int fd, fw::sharing::Publisher* publisher, Script& script,
              fw::sharing::FrameMessage* lastFrame) {
  // Publisher and reader share this thread, so the publisher is serviced before each read. An
  // empty socket does not end the loop, because a later round may bring more; a closed one does.
  // With a null publisher it just drains what is left.
  for (int round = 0; round < 20; ++round) {
    if (publisher) publisher->service(10);
    char data[4096];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec iov{data, sizeof data};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n == 0) return;
    if (n < 0) continue;
    // Lives for one round: send() needs the descriptor open to ask its size, and it is closed
    // afterwards.
    fw::UniqueFd memory;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      int raw = -1;
      std::memcpy(&raw, CMSG_DATA(c), sizeof raw);
      memory.reset(raw);
    }
    const Bytes got(data, std::size_t(n));
    script.send(got, memory.get());
    // Frame notices in what came: the last one is the reader's to release.
    for (std::size_t at = 0; at + 8 <= got.size();) {
      const auto header = fw::sharing::MessageHeader::decode(std::string_view(got).substr(at));
      // A notice counts only when its whole payload came in this read; otherwise lastFrame keeps
      // its earlier value.
      if (header.type == std::uint32_t(fw::sharing::MessageType::Frame) &&
          at + 8 + header.length <= got.size()) {
        if (auto f = fw::sharing::FrameMessage::decode(std::string_view(got).substr(at + 8, header.length)))
          *lastFrame = *f;
      }
      at += 8 + header.length;
    }
  }
}

// Plays a reader against a live publisher and records what arrives. The script is never cleared,
// so each seed written here begins with the whole of the one before it.
void readerSeeds() {
  fw::sharing::PublisherOptions options;
  options.id = "fuzz";
  options.name = "Seed";
  options.appName = "framewell-fuzz-seeds";
  options.log = [](const std::string&) {};
  auto publisher = fw::sharing::Publisher::create(options);
  if (!publisher) fail("cannot publish: " + publisher.error().message);
  auto& p = **publisher;

  fw::UniqueFd reader(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", p.socketPath().c_str());
  if (::connect(reader.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    fail("connect");
  const Bytes hello = fw::sharing::HelloMessage{}.encode();
  const Bytes greeting =
      fw::sharing::MessageHeader{std::uint32_t(fw::sharing::MessageType::Hello), std::uint32_t(hello.size())}
          .encode() +
      hello;
  ::send(reader.get(), greeting.data(), greeting.size(), MSG_NOSIGNAL);

  Script script;
  fw::sharing::FrameMessage last;
  readInto(reader.get(), &p, script, &last);
  // Room for the largest frame, 16 x 8 at 4 bytes a pixel; the 4 x 2 frames use its first 32
  // bytes.
  std::vector<std::uint8_t> pixels(16 * 8 * 4, 0x80);
  std::uint64_t time = 1'000'000;
  auto frame = [&](std::uint32_t w, std::uint32_t h) {
    p.publishFrame(pixels.data(), w * 4, w, h, time += 33'000'000);
    readInto(reader.get(), &p, script, &last);
  };
  // Tells the live publisher and records the same step in the script, so that both stay at the
  // same point. It releases the frame in `last`, so a frame() must come first.
  auto release = [&] {
    const fw::sharing::ReleaseMessage r{last.generation, last.slot};
    const Bytes bytes =
        fw::sharing::MessageHeader{std::uint32_t(fw::sharing::MessageType::Release), 8}.encode() + r.encode();
    ::send(reader.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    script.release(r.generation, r.slot);
  };
  frame(4, 2);
  write("sharing-reader", "greeting-pool-frame", script.bytes());
  release();
  frame(4, 2);
  release();
  frame(4, 2);
  write("sharing-reader", "frames-released", script.bytes());
  // The last 4 x 2 frame has not been released, and neither of these is, so the size changes while
  // the reader still holds frames.
  frame(16, 8);
  frame(16, 8);
  write("sharing-reader", "size-change", script.bytes());
  // Destroys the publisher, after which `p` and the frame lambda must not be used; hence the null
  // pointer in the next call.
  publisher->reset();
  readInto(reader.get(), nullptr, script, &last);
  script.hangUp();
  write("sharing-reader", "hang-up", script.bytes());
}

void releasePageSeeds() {
  const std::string prefix = "/kelvane/obs-mac-virtualcam/releases/download/";
  // The prefix stands in the href alone, so the text repeated in the span gives no second match.
  auto link = [&](const std::string& rest) {
    return "<li><a href=\"" + prefix + rest + "\" rel=\"nofollow\"><span>" + rest + "</span></a></li>\n";
  };
  // The first two lines are what ReleaseScanFuzz.cpp compares as versions: 1.10 is newer than 1.9
  // as numbers, though not as text.
  const std::string head = "1.10\n1.9\n<!DOCTYPE html><html><head><title>Releases</title></head><body><ul>\n";
  const std::string tail = "</ul></body></html>\n";
  // 1.2 is taken first and 1.10 replaces it; 1.9.9 and 1.2.0 are then ignored, since 9 and 2 are
  // below 10.
  write("release-scan", "releases",
        head + link("v1.2/obs-mac-virtualcam-v1.2.pkg") + link("v1.10/obs-mac-virtualcam-v1.10.pkg") +
            link("v1.9.9/obs-mac-virtualcam-v1.9.9.pkg") + link("v1.2.0/obs-mac-virtualcam-v1.2.0.pkg") +
            tail);
  // By the reading in ReleaseScanFuzz.cpp these end differently. "issues" and the upper-case
  // ending are skipped, and the ".." path is counted as dotted. The early ".pkg" logs an error,
  // and "%" keeps the last link from matching at all. The link without a number is taken: its last
  // "-v" is in "-virtualcam", giving version "irtualcam".
  write("release-scan", "refused-links",
        head + link("issues/obs-mac-virtualcam-v9.pkg") + link("V4/OBS-MAC-VIRTUALCAM-V4.PKG") +
            link("1.0/obs-mac-virtualcam.pkg") + link("a.pkg/obs-mac-virtualcam-v7.pkg") +
            link("v1.2/../../../../../../evil/x/releases/download/v9/secret-v9.pkg") +
            link("v3/%2e%2E/obs-mac-virtualcam-v3.pkg") + tail);
  // Spaces and the line separator belong to the link pattern's class, so the greedy match runs
  // from the first prefix to the second ".pkg" as one candidate. Its first ".pkg" lies before its
  // last "-v", which leads to the error line. The two opening lines compare as 3 and 4.
  write("release-scan", "odd-text",
        " \t3\n+4\n<p>" + prefix + "v2 (beta):x/obs-mac-virtualcam-v2.0-rc1\xE2\x80\xA8.pkg " + prefix +
            "\xE2\x84\xAA/obs-mac-virtualcam-v-5.pkg\n" + tail);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: framewell-fuzz-seeds DIR\n");
    return 2;
  }
  gTop = argv[1];
  // A private runtime folder for the publisher and the entries.
  char runtime[] = "/tmp/framewell-fuzz-seeds-XXXXXX";
  // Replaces the X's in place, so `runtime` has to be a writable array and holds the real path
  // only from here on. The variable must be set from it before the sources folder is prepared.
  if (::mkdtemp(runtime) == nullptr) fail("mkdtemp");
  ::setenv("XDG_RUNTIME_DIR", runtime, 1);
  const auto folder = fw::sharing::prepareSourcesFolder(true);
  if (!folder) fail("no sources folder: " + folder.error().message);
  portSeeds();
  entrySeeds(*folder);
  readerSeeds();
  releasePageSeeds();
  fs::remove_all(runtime);
  return 0;
}
