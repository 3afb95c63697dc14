// A publisher that breaks the frame-sharing protocol on purpose, one way per mode, so that the
// client's defences can be exercised against a real process. Usage: MODE ID.

#include "platform/foundation/UniqueFd.h"
#include "platform/sharing/Protocol.h"
#include "platform/sharing/Wire.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

using namespace fw;
using namespace fw::sharing;

namespace {

// Reads errno at the moment of the call, so nothing that could overwrite it may come between the
// failure and this. It returns 1 so that main can write `return fail(...)`.
int fail(const char* what) {
  std::fprintf(stderr, "hostile: %s: %s\n", what, std::strerror(errno));
  return 1;
}

// Sends everything queued, blocking until done; false when the peer is gone.
bool sendAll(int fd, MessageWriter& out) {
  for (;;) {
    const auto s = out.flush(fd);
    if (!s || *s == MessageWriter::Flush::Closed) return false;
    if (*s == MessageWriter::Flush::Done) return true;
    pollfd p{fd, POLLOUT, 0};
    // The timeout bounds one wait, not the whole send. The result is not needed, because the next
    // flush finds out whether the peer can take more or has gone.
    poll(&p, 1, 1000);
  }
}

// Drops the result of sendAll on purpose: a reader that hangs up in the middle of a bad sequence
// is an expected outcome. A passed descriptor moves into the writer; the default means none is
// sent.
void sendRaw(int fd, MessageType type, const std::string& payload, UniqueFd passed = {}) {
  MessageWriter out;
  out.queue(type, payload, std::move(passed));
  sendAll(fd, out);
}

// The magic is a parameter so that one mode can falsify it and leave the rest of the greeting
// correct.
void sendHello(int fd, const std::string& id, std::uint32_t magic = kMagic) {
  sendRaw(fd, MessageType::Hello, HelloMessage{magic, kProtocolVersion, id}.encode());
}

// Sending takes ownership of a descriptor, so callers send a duplicate and keep their own open.
UniqueFd duplicate(int fd) { return UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// The descriptor closes with the struct, while the mapping stays until the process ends. `data` is
// null when sizing or mapping failed.
struct Memory {
  UniqueFd fd;
  std::uint8_t* data = nullptr;
};

Memory makeMemory(std::size_t bytes, bool seal) {
  Memory m;
  m.fd = UniqueFd(memfd_create("hostile", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (ftruncate(m.fd.get(), off_t(bytes)) != 0) return m;
  // Comes after ftruncate, since a file sealed against growing could no longer be given its size.
  // The two seals fix that size, so a reader's mapping cannot lose its pages under it.
  if (seal) fcntl(m.fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, m.fd.get(), 0);
  m.data = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
  return m;
}

// Sends the counts exactly as given and does not compare them with the memory behind memFd; that
// is how a mode can announce a pool that does not fit.
void sendPool(int fd, int memFd, std::uint32_t generation, std::uint32_t slots, std::uint64_t slotBytes) {
  sendRaw(fd, MessageType::Pool, PoolMessage{generation, slots, slotBytes}.encode(), duplicate(memFd));
}

void sendFrame(int fd, const FrameMessage& frame) { sendRaw(fd, MessageType::Frame, frame.encode()); }

// Waits until the reader hangs up (or a few seconds pass), answering nothing.
void waitForHangUp(int fd) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  char buffer[256];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of 100 ms so that the deadline is checked even when the peer stays quiet.
    if (poll(&p, 1, 100) > 0) {
      const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      // Zero bytes means the reader closed its end. EAGAIN only means there was nothing to read,
      // while other errors count as a hang-up too.
      if (n == 0 || (n < 0 && errno != EAGAIN)) return;
    }
  }
}

}  // namespace

// Sets up a listening socket and a locked entry as a live publisher would, serves a single reader
// with the chosen mode, then waits for it to hang up and removes both files. Some modes end
// earlier, by a kill or a return, and leave the files behind. Status 1 means a failed setup step,
// 2 a wrong command line or an unknown mode.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hostile MODE ID\n");
    return 2;
  }
  // Writing to a reader that has hung up must give an error here, not kill the process.
  signal(SIGPIPE, SIG_IGN);
  const std::string mode = argv[1];
  const std::string id = argv[2];
  const Expected<std::string> prepared = prepareSourcesFolder(true);
  if (!prepared) return fail("folder");
  const std::string folder = *prepared;

  const std::string socketPath = folder + "/" + id + ".sock";
  UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  // bind fails when the path already exists, so a socket file from an earlier run has to go first.
  unlink(socketPath.c_str());
  // The socket listens before the entry is written, so a reader that finds the entry can already
  // connect.
  if (bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener.get(), 4) != 0)
    return fail("listen");
  const std::string entryPath = folder + "/" + id + ".json";
  UniqueFd entry(open(entryPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  // The lock is held for as long as `entry` stays open, which here is the life of the process.
  if (!entry || flock(entry.get(), LOCK_EX) != 0) return fail("entry");
  const std::string json =
      "{\"version\":1,\"id\":\"" + id + "\",\"name\":\"Hostile\",\"appName\":\"" + mode + "\"}";
  if (write(entry.get(), json.data(), json.size()) != ssize_t(json.size())) return fail("entry");
  std::printf("ready\n");
  // Standard output is buffered in blocks when it goes to a pipe; without the flush a waiting
  // parent would not see the line.
  std::fflush(stdout);

  UniqueFd peer(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!peer) return fail("accept");
  std::printf("accepted\n");
  std::fflush(stdout);

  const std::uint32_t w = 16, h = 16;
  const std::uint64_t slotBytes = w * h * 4;
  // A correct first frame for a pool of generation 1: slot 0, 16 by 16 pixels, 64 bytes a row,
  // 1024 bytes in all. The modes below start from it and change what they need.
  FrameMessage frame{1, 0, w, h, w * 4, kFormatBGRA, 1, 0};

  if (mode == "wrong-magic") {
    sendHello(peer.get(), id, 0x12345678);
  } else if (mode == "wrong-id") {
    sendHello(peer.get(), "someone-else");
  } else if (mode == "before-hello") {
    sendFrame(peer.get(), frame);
  } else if (mode == "huge-message") {
    sendHello(peer.get(), id);
    // The header announces 2^30 bytes, and none of them follow.
    const std::string header = MessageHeader{uint32_t(MessageType::Frame), 1u << 30}.encode();
    send(peer.get(), header.data(), header.size(), MSG_NOSIGNAL);
  } else if (mode == "garbage") {
    std::string junk(4096, '\0');
    // A fixed pattern, so each run sends the same bytes: 7, 138, 13 and so on.
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = char((i * 131 + 7) & 0xFF);
    send(peer.get(), junk.data(), junk.size(), MSG_NOSIGNAL);
  } else if (mode == "fd-flood") {
    sendHello(peer.get(), id);
    Memory m = makeMemory(slotBytes, true);
    // Eight messages with an unknown type and an empty payload, each carrying a descriptor the
    // reader has to dispose of.
    for (int i = 0; i < 8; ++i) sendRaw(peer.get(), MessageType(99), "", duplicate(m.fd.get()));
  } else if (mode == "not-memfd") {
    sendHello(peer.get(), id);
    int pipes[2];
    if (pipe(pipes) != 0) return fail("pipe");
    // The numbers are those of a good pool; only the descriptor is wrong, a pipe that cannot be
    // mapped.
    sendPool(peer.get(), pipes[0], 1, 2, slotBytes);
    sendFrame(peer.get(), frame);
  } else if (mode == "unsealed-pool") {
    sendHello(peer.get(), id);
    // The size is right, 2048 bytes for two slots, so the missing seals are the only fault.
    Memory m = makeMemory(slotBytes * 2, false);
    sendPool(peer.get(), m.fd.get(), 1, 2, slotBytes);
    sendFrame(peer.get(), frame);
  } else if (mode == "short-pool") {
    sendHello(peer.get(), id);
    // Sealed, but only 1024 bytes long, while the pool message claims two slots of 1024.
    Memory m = makeMemory(slotBytes, true);
    sendPool(peer.get(), m.fd.get(), 1, 2, slotBytes);
    sendFrame(peer.get(), frame);
  } else if (mode == "huge-pool") {
    sendHello(peer.get(), id);
    Memory m = makeMemory(slotBytes, true);
    // 8 times 2^62 is 2^65, which wraps to 0 in 64 bits, so a size check that simply multiplies
    // would see a pool that fits.
    sendPool(peer.get(), m.fd.get(), 1, 8, std::uint64_t(1) << 62);
  } else if (mode == "frame-too-tall" || mode == "stride-short" || mode == "stride-overflow" ||
             mode == "slot-out" || mode == "slot-reuse" || mode == "bad-format" || mode == "old-sequence") {
    sendHello(peer.get(), id);
    Memory m = makeMemory(slotBytes * 2, true);
    sendPool(peer.get(), m.fd.get(), 1, 2, slotBytes);
    // 17 rows of 64 bytes are 1088 bytes, more than the 1024 of a slot.
    if (mode == "frame-too-tall") frame.height = h + 1;
    // 60 bytes a row, although 16 pixels need 64.
    if (mode == "stride-short") frame.stride = w * 4 - 4;
    if (mode == "stride-overflow") {
      // A row needs 32768 bytes and the stride is larger than that, so the row by itself looks
      // fine. Stride times height is close to 2^45, which does not fit in 32 bits and lies far
      // outside the slot.
      frame.width = 8192;
      frame.height = 8192;
      frame.stride = 0xFFFFFFFC;
    }
    // The pool has slots 0 and 1, so 2 is the first one past its end.
    if (mode == "slot-out") frame.slot = 2;
    if (mode == "bad-format") frame.format = 0x32767579;
    // Both modes send a good frame first. The second frame then either takes slot 0 again under
    // sequence 2, without waiting for a release, or moves to slot 1 but repeats sequence 1.
    if (mode == "slot-reuse" || mode == "old-sequence") {
      sendFrame(peer.get(), frame);
      if (mode == "old-sequence") frame.slot = 1;
      if (mode == "slot-reuse") frame.sequence = 2;
    }
    sendFrame(peer.get(), frame);
  } else if (mode == "die-mid-frame" || mode == "die-after-frame") {
    sendHello(peer.get(), id);
    Memory m = makeMemory(slotBytes * 2, true);
    sendPool(peer.get(), m.fd.get(), 1, 2, slotBytes);
    // A complete green frame first, then a second one that is never finished.
    for (std::size_t i = 0; i < slotBytes; i += 4) std::memcpy(m.data + i, "\x00\xFF\x00\xFF", 4);
    sendFrame(peer.get(), frame);
    if (mode == "die-after-frame") {
      // Gives the reader time to take the complete frame before the process dies.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      raise(SIGKILL);
    }
    // Fills 512 of the 1024 bytes in slot 1 and sends no message for it. SIGKILL then leaves the
    // entry and the socket file in place.
    std::memset(m.data + slotBytes, 0x7F, slotBytes / 2);
    raise(SIGKILL);
  } else if (mode == "pools-back-to-back") {
    // Not hostile: three size changes in a row, as fast as the socket takes them, then a green
    // frame in the last pool.
    sendHello(peer.get(), id);
    Memory pools[3];
    for (std::uint32_t i = 0; i < 3; ++i) {
      pools[i] = makeMemory(slotBytes * 2, true);
      sendPool(peer.get(), pools[i].fd.get(), i + 1, 2, slotBytes);
    }
    for (std::size_t i = 0; i < slotBytes; i += 4) std::memcpy(pools[2].data + i, "\x00\xFF\x00\xFF", 4);
    // The frame has to name the pool it lies in: the third one was announced as generation 3.
    frame.generation = 3;
    sendFrame(peer.get(), frame);
  } else if (mode == "broken-later") {
    // A good frame, a while of nothing, then a frame outside its pool; then it lives on without
    // a word, holding its entry, until it is killed.
    sendHello(peer.get(), id);
    Memory m = makeMemory(slotBytes * 2, true);
    sendPool(peer.get(), m.fd.get(), 1, 2, slotBytes);
    for (std::size_t i = 0; i < slotBytes; i += 4) std::memcpy(m.data + i, "\x00\xFF\x00\xFF", 4);
    sendFrame(peer.get(), frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The pool has two slots, so 7 is outside it. The sequence still moves on to 2, which leaves
    // the slot as the only fault.
    frame.slot = 7;
    frame.sequence = 2;
    sendFrame(peer.get(), frame);
    waitForHangUp(peer.get());
    std::printf("dropped\n");
    std::fflush(stdout);
    // pause returns after a handled signal, hence the loop. The entry stays locked meanwhile.
    for (;;) pause();
  } else if (mode == "flood") {
    // Valid frames as fast as the reader releases slots, for a while.
    sendHello(peer.get(), id);
    Memory m = makeMemory(slotBytes * 3, true);
    sendPool(peer.get(), m.fd.get(), 1, 3, slotBytes);
    // One flag per slot: set when a frame is sent in it, cleared by the reader's release. A slot
    // is not sent again while its flag is set.
    bool held[3] = {false, false, false};
    MessageReader in;
    std::uint64_t sent = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    // The poll below may time out with nothing to read, and the read after it must not block then.
    fcntl(peer.get(), F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < end) {
      for (std::uint32_t s = 0; s < 3; ++s) {
        if (held[s]) continue;
        frame.slot = s;
        frame.sequence = ++sent;
        MessageWriter out;
        out.queue(MessageType::Frame, frame.encode());
        // A reader that leaves is a normal end for this mode, so the status is 0.
        if (!sendAll(peer.get(), out)) return 0;
        held[s] = true;
      }
      pollfd p{peer.get(), POLLIN, 0};
      poll(&p, 1, 50);
      const auto stream = in.readFrom(peer.get());
      if (!stream || *stream != MessageReader::Stream::Open) return 0;
      for (auto msg = in.next(); msg && *msg; msg = in.next()) {
        const auto r = ReleaseMessage::decode((*msg)->payload);
        // The slot number comes from the peer, so it is checked against 3 before it is used as an
        // index.
        if ((*msg)->type == MessageType::Release && r && r->slot < 3) held[r->slot] = false;
      }
    }
    std::printf("sent %llu\n", static_cast<unsigned long long>(sent));
    std::fflush(stdout);
  } else if (mode == "silent") {
    // Accepts and then says nothing at all.
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  // Keeps the connection open for up to five seconds, so that it is the reader that ends it and
  // not this process by exiting.
  waitForHangUp(peer.get());
  // The entry goes before the socket, the reverse of the setup, so the entry does not outlast the
  // socket it leads to.
  unlink(entryPath.c_str());
  unlink(socketPath.c_str());
  return 0;
}
