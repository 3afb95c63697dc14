// Fuzz target: what Framewell's frame-sharing reader takes from a publisher. The input is a
// script of what the publisher does: sends (bytes, with none, one or several descriptors of
// frame memory of some kind), slot releases by the reader, and a hang-up. The sends go through
// a real socket pair, with real memfds and pipes as descriptors, into the reader's message
// reader, session and pool mapping (takeMessages). The target reads the same script as
// docs/frame-sharing.md describes it (sections 1 to 3) and requires that both agree on every
// pool, frame and release, and on whether and when the publisher is dropped.
//
// Script, one operation after another (integers little-endian):
//   op & 1 == 0: a send. Descriptors: (op >> 1) & 3 gives 0, 1, 2 or 5 of them; their memory,
//     (op >> 3) & 3: 0 a sealed 1 GiB memfd, 1 a memfd sealed against shrinking whose size (a
//     u32) follows, 2 an unsealed 1 GiB memfd, 3 a pipe. Then a u16 length and the bytes.
//   op & 3 == 1: the reader releases (u32 generation, u32 slot).
//   op & 3 == 3: the publisher hangs up; the script ends.

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/sharing/ReaderSession.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace {

using fw::UniqueFd;
using u128 = unsigned __int128;

constexpr char kId[] = "fuzz";
constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::size_t kMostSendBytes = 2048;

enum class Memory { Sealed, SizedSealed, Unsealed, Pipe };

struct Op {
  enum class Kind { Send, Release, HangUp };
  Kind kind = Kind::Send;
  std::size_t descriptors = 0;
  Memory memory = Memory::Sealed;
  std::uint64_t memoryBytes = 0;
  std::string bytes;
  std::uint32_t generation = 0, slot = 0;
};

std::vector<Op> parseScript(std::span<const std::uint8_t> s) {
  std::vector<Op> ops;
  std::size_t at = 0;
  auto take = [&](std::size_t n) -> std::optional<std::uint64_t> {
    if (s.size() - at < n) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t(s[at + i]) << (8 * i);
    at += n;
    return v;
  };
  while (at < s.size()) {
    const std::uint8_t code = s[at++];
    Op op;
    if ((code & 1) == 0) {
      static constexpr std::size_t kCounts[] = {0, 1, 2, 5};
      op.descriptors = kCounts[(code >> 1) & 3];
      op.memory = static_cast<Memory>((code >> 3) & 3);
      op.memoryBytes = kGiB;
      if (op.memory == Memory::SizedSealed) {
        const auto bytes = take(4);
        if (!bytes) break;
        op.memoryBytes = *bytes;
      }
      const auto length = take(2);
      if (!length) break;
      const std::size_t n = std::min<std::size_t>({std::size_t(*length), kMostSendBytes, s.size() - at});
      op.bytes.assign(reinterpret_cast<const char*>(s.data() + at), n);
      at += n;
      // A send of no bytes carries no descriptors either: there is nothing to send.
      if (op.bytes.empty()) continue;
    } else if ((code & 3) == 1) {
      op.kind = Op::Kind::Release;
      const auto generation = take(4);
      const auto slot = take(4);
      if (!generation || !slot) break;
      op.generation = std::uint32_t(*generation);
      op.slot = std::uint32_t(*slot);
    } else {
      op.kind = Op::Kind::HangUp;
      ops.push_back(op);
      break;
    }
    ops.push_back(std::move(op));
  }
  return ops;
}

// What the reader did, in order, as both readings record it.
struct Event {
  enum class Kind { Pool, Frame, Released, NotReleased };
  Kind kind = Kind::Pool;
  std::uint32_t generation = 0, slot = 0, width = 0, height = 0, stride = 0, slotCount = 0;
  std::uint64_t slotBytes = 0, sequence = 0, timestampNs = 0;
  friend bool operator==(const Event&, const Event&) = default;
};

struct Outcome {
  std::vector<Event> events;
  enum class End { Open, Dropped, Closed };
  End end = End::Open;
  std::string why;
};

std::string describe(const Outcome& o) {
  std::string out = std::to_string(o.events.size()) + " events, ";
  out += o.end == Outcome::End::Open ? "open" : o.end == Outcome::End::Dropped ? "dropped" : "closed";
  if (!o.why.empty()) out += " (" + o.why + ")";
  return out;
}

// --- The reader under test, fed through a real socket pair. ---

UniqueFd memoryOf(const Op& op) {
  if (op.memory == Memory::Pipe) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) fw::fuzz::mismatch("no pipe for the script");
    ::close(ends[1]);
    return UniqueFd(ends[0]);
  }
  UniqueFd fd(::memfd_create("fuzz-pool", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd || ::ftruncate(fd.get(), off_t(op.memoryBytes)) != 0) fw::fuzz::mismatch("no memfd for the script");
  if (op.memory == Memory::Sealed) ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
  if (op.memory == Memory::SizedSealed) ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK);
  return fd;
}

void sendAll(int fd, const Op& op) {
  iovec iov{const_cast<char*>(op.bytes.data()), op.bytes.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 5)];
  UniqueFd memory;
  if (op.descriptors > 0) {
    memory = memoryOf(op);
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * op.descriptors);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * op.descriptors);
    for (std::size_t i = 0; i < op.descriptors; ++i) {
      const int raw = memory.get();
      std::memcpy(CMSG_DATA(c) + i * sizeof(int), &raw, sizeof(int));
    }
  }
  if (::sendmsg(fd, &msg, MSG_NOSIGNAL) != ssize_t(op.bytes.size())) fw::fuzz::mismatch("a send was cut");
}

Outcome runReader(const std::vector<Op>& ops) {
  Outcome out;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fw::fuzz::mismatch("no socket pair");
  UniqueFd publisher(pair[0]);
  UniqueFd reader(pair[1]);
  ::fcntl(reader.get(), F_SETFL, O_NONBLOCK);
  fw::sharing::MessageReader in;
  fw::sharing::ReaderSession session(kId);
  std::optional<fw::sharing::SharedMemory> pool;
  const fw::sharing::ReaderHandlers handlers{
      [&](const fw::sharing::PoolMessage& p, fw::sharing::SharedMemory memory) {
        out.events.push_back({Event::Kind::Pool, p.generation, 0, 0, 0, 0, p.slotCount, p.slotBytes, 0, 0});
        pool = std::move(memory);
      },
      [&](const fw::sharing::FrameMessage& f) {
        out.events.push_back({Event::Kind::Frame, f.generation, f.slot, f.width, f.height, f.stride, 0, 0,
                              f.sequence, f.timestampNs});
      }};
  // Reads everything the socket holds, as the reader thread does when it is readable.
  auto readAll = [&] {
    for (;;) {
      const fw::Expected<fw::sharing::MessageReader::Stream> stream = in.readFrom(reader.get());
      if (!stream) {
        out.end = Outcome::End::Dropped;
        out.why = stream.error().message;
        return;
      }
      if (const fw::Status taken = takeMessages(in, session, handlers); !taken) {
        out.end = Outcome::End::Dropped;
        out.why = taken.error().message;
        return;
      }
      if (*stream == fw::sharing::MessageReader::Stream::Closed) {
        out.end = Outcome::End::Closed;
        return;
      }
      int waiting = 0;
      if (::ioctl(reader.get(), FIONREAD, &waiting) != 0 || waiting == 0) return;
    }
  };
  for (const Op& op : ops) {
    if (out.end != Outcome::End::Open) break;
    switch (op.kind) {
      case Op::Kind::Send:
        sendAll(publisher.get(), op);
        readAll();
        break;
      case Op::Kind::Release: {
        const bool released = session.release({op.generation, op.slot});
        out.events.push_back(
            {released ? Event::Kind::Released : Event::Kind::NotReleased, op.generation, op.slot});
        break;
      }
      case Op::Kind::HangUp:
        publisher.reset();
        readAll();
        break;
    }
  }
  return out;
}

// --- The same script read after docs/frame-sharing.md. ---

std::uint64_t field(const std::string& p, std::size_t at, int bytes) {
  return fw::fuzz::littleEndian(reinterpret_cast<const std::uint8_t*>(p.data() + at), bytes);
}

class DocumentedReader {
 public:
  Outcome run(const std::vector<Op>& ops) {
    for (const Op& op : ops) {
      if (out_.end != Outcome::End::Open) break;
      switch (op.kind) {
        case Op::Kind::Send:
          receive(op);
          break;
        case Op::Kind::Release:
          release(op.generation, op.slot);
          break;
        case Op::Kind::HangUp:
          if (out_.end == Outcome::End::Open) out_.end = Outcome::End::Closed;
          break;
      }
    }
    return out_;
  }

 private:
  struct Descriptor {
    std::uint64_t begin = 0, end = 0;  // the stream bytes of the send it came with
    Memory memory = Memory::Sealed;
    std::uint64_t bytes = 0;
  };

  // Always false, for `return drop(...)` where a message is refused.
  bool drop(std::string why) {
    out_.end = Outcome::End::Dropped;
    out_.why = std::move(why);
    return false;
  }

  void receive(const Op& op) {
    const std::uint64_t begin = stream_.size();
    stream_ += op.bytes;
    // Section 2: one descriptor per call at most, and it waits for the message it came with;
    // at most two can wait at once (one for a pool not complete yet, one for the next).
    if (op.descriptors > 1) {
      drop("several descriptors in one call");
      return;
    }
    if (op.descriptors == 1) waiting_.push_back({begin, stream_.size(), op.memory, op.memoryBytes});
    if (waiting_.size() > 2) {
      drop("too many descriptors waiting");
      return;
    }
    // The messages are taken in order; a descriptor is counted against them as they are.
    for (;;) {
      if (stream_.size() - taken_ < 8) return;
      const std::uint64_t type = field(stream_, taken_, 4);
      const std::uint64_t length = field(stream_, taken_ + 4, 4);
      if (length > 1024) {
        drop("message longer than 1024 bytes");
        return;
      }
      if (stream_.size() - taken_ < 8 + length) return;
      const std::uint64_t start = taken_;
      const std::string payload = stream_.substr(taken_ + 8, length);
      taken_ += 8 + length;
      if (!message(type, payload, start)) return;
      // Every message that began in the bytes of the oldest waiting descriptor is taken, and
      // none was a pool that claimed it.
      if (!waiting_.empty() && waiting_.front().end <= taken_) {
        drop("a descriptor without a pool");
        return;
      }
    }
  }

  bool message(std::uint64_t type, const std::string& p, std::uint64_t start) {
    // Hello first; nothing else, not even a message of a later version, before it.
    if (!greeted_ && type != 1) return drop("data before the greeting");
    switch (type) {
      case 1: {
        if (greeted_) return drop("a second greeting");
        if (p.size() < 12 || field(p, 0, 4) != 0x48535746 || field(p, 4, 4) != 1) return drop("greeting");
        if (field(p, 8, 4) != p.size() - 12 || p.substr(12) != kId) return drop("greeting's id");
        greeted_ = true;
        return true;
      }
      case 2:
        return takePool(p, start);
      case 3:
        return takeFrame(p);
      case 4:
        return drop("a release from the publisher");
      default:
        return true;  // a later version's message: skipped
    }
  }

  bool takePool(const std::string& p, std::uint64_t start) {
    if (p.size() != 16) return drop("pool size");
    const std::uint32_t generation = std::uint32_t(field(p, 0, 4));
    const std::uint32_t slotCount = std::uint32_t(field(p, 4, 4));
    const std::uint64_t slotBytes = field(p, 8, 8);
    if (slotCount < 1 || slotCount > 8 || slotBytes < 1) return drop("pool layout");
    const u128 total = u128(slotCount) * slotBytes;
    if (total > kGiB) return drop("pool over 1 GiB");
    if (pool_ && pool_->generation == generation) return drop("generation reused");
    // Its descriptor came with the call that carried its first byte.
    if (waiting_.empty() || start < waiting_.front().begin || start >= waiting_.front().end)
      return drop("a pool without its memory");
    const Descriptor d = waiting_.front();
    waiting_.pop_front();
    const bool sealed = d.memory == Memory::Sealed || d.memory == Memory::SizedSealed;
    if (!sealed || d.bytes < total) return drop("unusable memory");
    pool_ = Pool{generation, slotCount, slotBytes, 0};
    out_.events.push_back({Event::Kind::Pool, generation, 0, 0, 0, 0, slotCount, slotBytes, 0, 0});
    return true;
  }

  bool takeFrame(const std::string& p) {
    if (p.size() != 40) return drop("frame size");
    Event e;
    e.kind = Event::Kind::Frame;
    e.generation = std::uint32_t(field(p, 0, 4));
    e.slot = std::uint32_t(field(p, 4, 4));
    e.width = std::uint32_t(field(p, 8, 4));
    e.height = std::uint32_t(field(p, 12, 4));
    e.stride = std::uint32_t(field(p, 16, 4));
    const std::uint64_t format = field(p, 20, 4);
    e.sequence = field(p, 24, 8);
    e.timestampNs = field(p, 32, 8);
    if (!pool_ || e.generation != pool_->generation || e.slot >= pool_->slotCount) return drop("slot");
    if (format != 0x42475241) return drop("format");
    if (e.width < 1 || e.width > 8192 || e.height < 1 || e.height > 8192) return drop("frame size");
    if (e.stride % 4 != 0 || e.stride < u128(e.width) * 4) return drop("stride");
    if (u128(e.stride) * (e.height - 1) + u128(e.width) * 4 > pool_->slotBytes)
      return drop("outside its slot");
    if (lastSequence_ && e.sequence <= *lastSequence_) return drop("sequence");
    if ((pool_->held >> e.slot) & 1) return drop("slot not released");
    lastSequence_ = e.sequence;
    pool_->held |= 1u << e.slot;
    out_.events.push_back(e);
    return true;
  }

  void release(std::uint32_t generation, std::uint32_t slot) {
    const bool held =
        pool_ && generation == pool_->generation && slot < pool_->slotCount && ((pool_->held >> slot) & 1);
    if (held) pool_->held &= ~(1u << slot);
    out_.events.push_back({held ? Event::Kind::Released : Event::Kind::NotReleased, generation, slot});
  }

  struct Pool {
    std::uint32_t generation, slotCount;
    std::uint64_t slotBytes;
    std::uint32_t held;
  };
  Outcome out_;
  std::string stream_;
  std::uint64_t taken_ = 0;
  std::deque<Descriptor> waiting_;
  bool greeted_ = false;
  std::optional<Pool> pool_;
  std::optional<std::uint64_t> lastSequence_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<Op> ops = parseScript({data, size});
  const Outcome got = runReader(ops);
  const Outcome doc = DocumentedReader().run(ops);
  if (got.events != doc.events || got.end != doc.end)
    fw::fuzz::mismatch("reader: " + describe(got) + "; document: " + describe(doc));
  return 0;
}
