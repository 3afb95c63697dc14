/*
 * Serves frames to several readers: pixels travel in shared memory, and the sockets carry only
 * small messages. create() puts up the entry, service() accepts readers, handles their messages
 * and sends what is queued, and publishFrame() copies a frame into a free slot for each greeted
 * reader. Every reader has its own pool and its own record of held slots, so a slow one misses
 * frames without delaying the others. New readers and releases are noticed only in service(), so
 * it must be called regularly between frames. The reader list is changed without a lock, so calls
 * on one publisher must not overlap.
 */
#include "platform/sharing/Publisher.h"

#include "platform/foundation/Posix.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/sharing/Protocol.h"
#include "platform/sharing/PublishedEntry.h"
#include "platform/sharing/SharedMemory.h"
#include "platform/sharing/Wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace fw::sharing {

namespace {

// Each reader has a pool of its own, so this bounds memory too: at 1920 x 1080 with 3 slots a pool
// takes 24883200 bytes, and 16 of them about 398 MB.
constexpr std::size_t kMaxReaders = 16;

// The limit counts bytes, not characters; an empty name passes.
Status checkName(const std::string& name) {
  if (name.size() > kMaxNameBytes || !isValidUtf8(name)) {
    return Error{"names must be UTF-8 of at most " + std::to_string(kMaxNameBytes) + " bytes"};
  }
  return {};
}

// One connection with the pool made for it; destroying it ends both.
struct Reader {
  UniqueFd fd;
  MessageReader in;
  MessageWriter out;
  // Set by the reader's valid greeting; until then publishFrame() passes it over.
  bool ready = false;
  SharedMemory pool;
  // 0 until the first pool, which gets 1; each new pool raises it, so that late releases can be
  // told apart.
  std::uint32_t generation = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t slotBytes = 0;
  // One flag per slot of the current pool, true from the frame's notice until the reader releases
  // it. A held slot is not written to.
  std::vector<bool> held;
};

}  // namespace

struct Publisher::Impl {
  PublisherOptions options;
  // Empty only until create() has published it; the other methods use it unchecked.
  std::optional<PublishedEntry> entry;
  std::vector<std::unique_ptr<Reader>> readers;
  // Counts frames accepted by publishFrame(), so a reader that missed some sees a gap in the
  // numbers.
  std::uint64_t sequence = 0;
  // Counted per reader: a frame that finds no free slot at two readers adds 2.
  std::uint64_t missed = 0;

  void log(const std::string& line) const {
    if (options.log) {
      options.log(line);
    } else {
      std::fprintf(stderr, "frame sharing: %s\n", line.c_str());
    }
  }

  void accept() {
    for (;;) {
      UniqueFd fd(::accept4(entry->listener(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      // The listener does not block, so an empty queue ends the loop here, as does any other
      // failure; the next service() tries again.
      if (!fd) return;
      if (!posix::peerIsSameUser(fd.get())) {
        const std::optional<uid_t> uid = posix::peerUid(fd.get());
        log("refused a reader of another user (uid " + (uid ? std::to_string(*uid) : "?") + ")");
        continue;
      }
      if (readers.size() >= kMaxReaders) {
        log("refused a reader: too many readers");
        continue;
      }
      auto reader = std::make_unique<Reader>();
      reader->fd = std::move(fd);
      // Only queued here; service() flushes it in the same round.
      reader->out.queue(MessageType::Hello, HelloMessage{kMagic, kProtocolVersion, options.id}.encode());
      readers.push_back(std::move(reader));
    }
  }

  // Handles what a reader sent; false when the reader must be dropped.
  bool handleInput(Reader& r) {
    const Expected<MessageReader::Stream> stream = r.in.readFrom(r.fd.get());
    if (!stream) {
      log("dropped a reader: " + stream.error().message);
      return false;
    }
    if (*stream == MessageReader::Stream::Closed) return false;
    // One read may bring several messages or only part of one, so this goes on until no complete
    // message is left.
    for (;;) {
      Expected<std::optional<Message>> m = r.in.next();
      if (!m) {
        log("dropped a reader: " + m.error().message);
        return false;
      }
      if (!*m) return true;
      const Message& message = **m;
      if (message.type == MessageType::Hello) {
        const Expected<HelloMessage> hello = HelloMessage::decode(message.payload, false);
        // A second greeting is refused as well, by the test of the ready flag.
        if (!hello || hello->magic != kMagic || hello->version != kProtocolVersion || r.ready) {
          log("dropped a reader that speaks another protocol");
          return false;
        }
        r.ready = true;
      } else if (message.type == MessageType::Release) {
        const Expected<ReleaseMessage> release = ReleaseMessage::decode(message.payload);
        if (!release) {
          log("dropped a reader: it sent " + release.error().message);
          return false;
        }
        // A release for an earlier pool concerns slots that no longer exist.
        if (release->generation != r.generation || !r.pool) continue;
        // Tested after the generation, because the flags describe the current pool only. Releasing
        // a slot that is already free changes nothing.
        if (release->slot >= r.held.size()) {
          log("dropped a reader: it released a slot out of range");
          return false;
        }
        r.held[release->slot] = false;
      }
      // Newer readers may send messages this version does not know.
    }
  }

  bool flush(Reader& r) {
    const Expected<MessageWriter::Flush> sent = r.out.flush(r.fd.get());
    if (!sent || *sent == MessageWriter::Flush::Closed) return false;
    // Measured after the flush, so only bytes the socket would not take count against the reader.
    if (r.out.queuedBytes() > kMaxQueuedBytes) {
      log("dropped a reader that does not read");
      return false;
    }
    return true;
  }

  // Replaces the reader's pool by one for this frame size. Everything that can fail comes before
  // the first change to the reader, so on failure its old pool and generation stay valid.
  bool makePool(Reader& r, std::uint32_t width, std::uint32_t height) {
    const std::uint64_t slotBytes = std::uint64_t(width) * 4 * height;
    Expected<SharedMemory> pool = SharedMemory::create("framewell-frames", slotBytes * options.slotCount);
    if (!pool) {
      log(pool.error().message);
      return false;
    }
    Expected<UniqueFd> passed = pool->duplicateFd();
    if (!passed) {
      log(passed.error().message);
      return false;
    }
    r.pool = std::move(*pool);
    ++r.generation;
    r.width = width;
    r.height = height;
    r.slotBytes = slotBytes;
    r.held.assign(options.slotCount, false);
    // Queued ahead of any frame that uses the pool, so the reader knows the generation before a
    // notice names it. The message takes the duplicate descriptor; the pool keeps its own.
    r.out.queue(MessageType::Pool, PoolMessage{r.generation, options.slotCount, slotBytes}.encode(),
                std::move(*passed));
    return true;
  }

  // False when the reader must be dropped.
  bool sendFrame(Reader& r, const std::uint8_t* pixels, std::size_t stride, std::uint32_t width,
                 std::uint32_t height, std::uint64_t timestampNs) {
    if (!r.pool || r.width != width || r.height != height) {
      // The reader is kept when no pool could be made; the next frame of this size tries again.
      if (!makePool(r, width, height)) return true;
    }
    std::uint32_t slot = 0;
    while (slot < r.held.size() && r.held[slot]) ++slot;
    // All slots are held, so this reader skips the frame instead of making the publisher wait.
    if (slot == r.held.size()) {
      ++missed;
      return true;
    }
    // Rows go bottom row first, the order in which GL takes them.
    std::uint8_t* base = r.pool.writableData() + slot * r.slotBytes;
    // Rows are packed in the slot whatever the source's stride, which is why the notice gives this
    // as the stride.
    const std::size_t rowBytes = std::size_t(width) * 4;
    for (std::uint32_t y = 0; y < height; ++y) {
      // With a height of 3, slot row 0 comes from source row 2 and slot row 2 from source row 0.
      std::memcpy(base + std::size_t(y) * rowBytes, pixels + std::size_t(height - 1 - y) * stride, rowBytes);
    }
    r.held[slot] = true;
    const FrameMessage frame{r.generation, slot,     width,      height, static_cast<std::uint32_t>(rowBytes),
                             kFormatBGRA,  sequence, timestampNs};
    r.out.queue(MessageType::Frame, frame.encode());
    // Sent at once where the socket takes it; the rest waits for service().
    return flush(r);
  }
};

Publisher::Publisher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Publisher::~Publisher() {
  impl_->readers.clear();
  impl_->entry.reset();
}

Expected<std::unique_ptr<Publisher>> Publisher::create(const PublisherOptions& options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  // 16 random bytes give 32 digits, within the limit for an id.
  if (impl->options.id.empty()) impl->options.id = randomHex(16);
  if (!isServerId(impl->options.id)) {
    return Error{"the id must be 1 to 64 letters, digits, '-', '_' or '.' (not first)"};
  }
  for (const std::string* text : {&options.name, &options.appName}) {
    if (Status s = checkName(*text); !s) return s.error();
  }
  // With at least two slots a reader can keep one frame while the next is written to another.
  if (options.slotCount < 2 || options.slotCount > kMaxSlots) return Error{"slot count out of range"};
  // Opened once and used through its descriptor, so that the folder that was checked (and
  // perhaps just made) is the one the entry goes into.
  Expected<UniqueFd> folder = openSourcesFolder(true);
  if (!folder) return folder.error();
  // Comes after all the checks, since it makes the server visible to readers.
  Expected<PublishedEntry> entry = PublishedEntry::publish(
      std::move(*folder), sourcesFolderPath(), impl->options.id, {impl->options.name, impl->options.appName});
  if (!entry) return entry.error();
  impl->entry = std::move(*entry);
  return std::unique_ptr<Publisher>(new Publisher(std::move(impl)));
}

void Publisher::service(int timeoutMs) {
  Impl& d = *impl_;
  std::vector<pollfd> fds;
  fds.push_back({d.entry->listener(), POLLIN, 0});
  for (const auto& r : d.readers) {
    // Room for output is asked for only while something is queued; otherwise an idle, writable
    // socket would end every wait at once.
    fds.push_back({r->fd.get(), static_cast<short>(POLLIN | (r->out.empty() ? 0 : POLLOUT)), 0});
  }
  if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) return;
  // Taken before accept() appends to the list: the new readers have no place in fds, where reader
  // i sits at i + 1 behind the listener.
  const std::size_t polled = d.readers.size();
  if ((fds[0].revents & POLLIN) != 0) d.accept();
  std::vector<std::unique_ptr<Reader>> kept;
  for (std::size_t i = 0; i < polled; ++i) {
    Reader& r = *d.readers[i];
    const short ev = fds[i + 1].revents;
    bool keep = true;
    // A hangup or error also goes through reading, which finds out that the stream has ended.
    if ((ev & (POLLIN | POLLHUP | POLLERR)) != 0) keep = d.handleInput(r);
    if (keep) keep = d.flush(r);
    if (keep) kept.push_back(std::move(d.readers[i]));
  }
  // Readers accepted in this round come after the polled ones; flush their greeting.
  for (std::size_t i = polled; i < d.readers.size(); ++i) {
    if (d.flush(*d.readers[i])) kept.push_back(std::move(d.readers[i]));
  }
  // Readers not moved to the new list are destroyed here, with their sockets and pools.
  d.readers = std::move(kept);
}

void Publisher::publishFrame(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width,
                             std::uint32_t height, std::uint64_t timestampNs) {
  Impl& d = *impl_;
  // The stride is in bytes. A frame refused here uses up no sequence number.
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension ||
      stride < std::size_t(width) * 4)
    return;
  ++d.sequence;
  std::vector<std::unique_ptr<Reader>> kept;
  for (auto& r : d.readers) {
    // A reader that has not greeted yet stays in the list, and the frame does not count as missed
    // for it.
    if (!r->ready || d.sendFrame(*r, pixels, stride, width, height, timestampNs))
      kept.push_back(std::move(r));
  }
  d.readers = std::move(kept);
}

Status Publisher::setName(const std::string& name) {
  if (Status s = checkName(name); !s) return s;
  if (Status s = impl_->entry->rewrite({name, impl_->options.appName}); !s) return s;
  // Stored only once the entry is rewritten, so a failure leaves the old name in place.
  impl_->options.name = name;
  return {};
}

const std::string& Publisher::id() const { return impl_->options.id; }
std::string Publisher::entryPath() const { return impl_->entry->entryPath(); }
std::string Publisher::socketPath() const { return impl_->entry->socketPath(); }
std::size_t Publisher::readerCount() const { return impl_->readers.size(); }
std::uint64_t Publisher::framesMissed() const { return impl_->missed; }

}  // namespace fw::sharing
