#include "platform/sharing/Publisher.h"

#include "platform/foundation/UniqueFd.h"
#include "platform/sharing/Protocol.h"
#include "platform/sharing/Wire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace fw::sharing {

namespace {

constexpr std::size_t kMaxReaders = 16;

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string randomId() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof(bytes)) {
    const ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string id;
  for (const unsigned char b : bytes) {
    id += hex[b >> 4];
    id += hex[b & 15];
  }
  return id;
}

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// A shared mapping of a memfd, unmapped on destruction.
struct Mapping {
  UniqueFd fd;
  std::uint8_t* data = nullptr;
  std::size_t bytes = 0;
  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (data != nullptr) munmap(data, bytes);
  }
};

struct Reader {
  UniqueFd fd;
  MessageReader in;
  MessageWriter out;
  bool ready = false;
  std::unique_ptr<Mapping> pool;
  std::uint32_t generation = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t slotBytes = 0;
  std::vector<bool> held;
};

}  // namespace

struct Publisher::Impl {
  PublisherOptions options;
  std::string folder;
  UniqueFd listener;
  UniqueFd entryLock;  // the entry's open file; its flock tells readers we are alive
  std::vector<std::unique_ptr<Reader>> readers;
  std::uint64_t sequence = 0;
  std::uint64_t missed = 0;

  void log(const std::string& line) const {
    if (options.log) {
      options.log(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
  std::string entryPath() const { return folder + "/" + options.id + ".json"; }
  std::string socketPath() const { return folder + "/" + options.id + ".sock"; }

  // Writes the entry to a hidden file, locks it and renames it into place, so that readers
  // only ever see a complete, locked entry.
  bool writeEntry(std::string* error) {
    std::string temp = folder + "/." + options.id + ".XXXXXX";
    UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) {
      *error = errnoText("cannot create the entry");
      return false;
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      *error = errnoText("cannot lock the entry");
      unlink(temp.c_str());
      return false;
    }
    const std::string text = "{\"version\":" + std::to_string(kProtocolVersion) +
                             ",\"id\":" + jsonString(options.id) + ",\"name\":" + jsonString(options.name) +
                             ",\"appName\":" + jsonString(options.appName) +
                             ",\"pid\":" + std::to_string(getpid()) + "}\n";
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *error = errnoText("cannot write the entry");
        unlink(temp.c_str());
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    fchmod(fd.get(), 0600);
    if (rename(temp.c_str(), entryPath().c_str()) != 0) {
      *error = errnoText("cannot publish the entry");
      unlink(temp.c_str());
      return false;
    }
    entryLock = std::move(fd);
    return true;
  }

  // True when a live publisher holds the entry for our id.
  bool idHeldByOther() const {
    UniqueFd fd(open(entryPath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return false;
    return flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  }

  void withdraw() {
    readers.clear();
    if (entryLock) {
      // Remove the entry only if it is still ours; a successor may have replaced it.
      struct stat mine {
      }, named{};
      if (fstat(entryLock.get(), &mine) == 0 && stat(entryPath().c_str(), &named) == 0 &&
          mine.st_ino == named.st_ino && mine.st_dev == named.st_dev) {
        unlink(entryPath().c_str());
        unlink(socketPath().c_str());
      }
      entryLock.reset();
    }
    listener.reset();
  }

  void accept() {
    for (;;) {
      UniqueFd fd(accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd) return;
      const auto uid = peerUid(fd.get());
      if (!uid || *uid != getuid()) {
        log("framewell-publish: refused a reader of another user (uid " + (uid ? std::to_string(*uid) : "?") +
            ")");
        continue;
      }
      if (readers.size() >= kMaxReaders) {
        log("framewell-publish: refused a reader: too many readers");
        continue;
      }
      auto reader = std::make_unique<Reader>();
      reader->fd = std::move(fd);
      std::string hello(sizeof(HelloFixed) + 4, '\0');
      const HelloFixed fixed{kMagic, kProtocolVersion};
      const auto idLength = static_cast<std::uint32_t>(options.id.size());
      std::memcpy(hello.data(), &fixed, sizeof(fixed));
      std::memcpy(hello.data() + sizeof(fixed), &idLength, 4);
      hello += options.id;
      reader->out.queue(MessageType::Hello, hello.data(), hello.size());
      readers.push_back(std::move(reader));
    }
  }

  // Handles what a reader sent; false when the reader must be dropped.
  bool handleInput(Reader& r) {
    std::string error;
    if (r.in.readFrom(r.fd.get(), &error) != MessageReader::Status::Ok) {
      if (!error.empty()) log("framewell-publish: dropped a reader: " + error);
      return false;
    }
    while (auto m = r.in.next(&error)) {
      switch (m->type) {
        case MessageType::Hello: {
          HelloFixed hello{};
          if (m->payload.size() < sizeof(hello)) return false;
          std::memcpy(&hello, m->payload.data(), sizeof(hello));
          if (hello.magic != kMagic || hello.version != kProtocolVersion || r.ready) {
            log("framewell-publish: dropped a reader that speaks another protocol");
            return false;
          }
          r.ready = true;
          break;
        }
        case MessageType::Release: {
          ReleaseMessage rel{};
          if (!decodeExact(m->payload, &rel)) return false;
          // A release for an earlier pool concerns slots that no longer exist.
          if (rel.generation != r.generation || !r.pool) break;
          if (rel.slot >= r.held.size()) return false;
          r.held[rel.slot] = false;
          break;
        }
        default:
          // Newer readers may send messages this version does not know.
          break;
      }
    }
    if (!error.empty()) {
      log("framewell-publish: dropped a reader: " + error);
      return false;
    }
    return r.in.pendingFds() == 0;
  }

  bool flush(Reader& r) {
    std::string error;
    const auto sent = r.out.flush(r.fd.get(), &error);
    if (sent == MessageWriter::Status::Closed || sent == MessageWriter::Status::Error) return false;
    if (r.out.queuedBytes() > kMaxQueuedBytes) {
      log("framewell-publish: dropped a reader that does not read");
      return false;
    }
    return true;
  }

  bool makePool(Reader& r, std::uint32_t width, std::uint32_t height) {
    const std::uint64_t slotBytes = std::uint64_t(width) * 4 * height;
    auto pool = std::make_unique<Mapping>();
    pool->fd = UniqueFd(memfd_create("framewell-frames", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    pool->bytes = static_cast<std::size_t>(slotBytes * options.slotCount);
    if (!pool->fd || ftruncate(pool->fd.get(), static_cast<off_t>(pool->bytes)) != 0 ||
        fcntl(pool->fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
      log(errnoText("framewell-publish: cannot make frame memory"));
      return false;
    }
    void* data = mmap(nullptr, pool->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, pool->fd.get(), 0);
    if (data == MAP_FAILED) {
      log(errnoText("framewell-publish: cannot map frame memory"));
      return false;
    }
    pool->data = static_cast<std::uint8_t*>(data);
    r.pool = std::move(pool);
    ++r.generation;
    r.width = width;
    r.height = height;
    r.slotBytes = slotBytes;
    r.held.assign(options.slotCount, false);
    const PoolMessage message{r.generation, options.slotCount, slotBytes};
    r.out.queue(MessageType::Pool, &message, sizeof(message), r.pool->fd.get());
    return true;
  }

  // False when the reader must be dropped.
  bool sendFrame(Reader& r, const std::uint8_t* pixels, std::size_t stride, std::uint32_t width,
                 std::uint32_t height, std::uint64_t timestampNs) {
    if (!r.pool || r.width != width || r.height != height) {
      if (!makePool(r, width, height)) return true;
    }
    std::uint32_t slot = 0;
    while (slot < r.held.size() && r.held[slot]) ++slot;
    if (slot == r.held.size()) {
      ++missed;
      return true;
    }
    // Rows go bottom row first, the order in which GL takes them.
    std::uint8_t* base = r.pool->data + slot * r.slotBytes;
    const std::size_t rowBytes = std::size_t(width) * 4;
    for (std::uint32_t y = 0; y < height; ++y) {
      std::memcpy(base + std::size_t(y) * rowBytes, pixels + std::size_t(height - 1 - y) * stride, rowBytes);
    }
    r.held[slot] = true;
    const FrameMessage frame{r.generation, slot,     width,      height, static_cast<std::uint32_t>(rowBytes),
                             kFormatBGRA,  sequence, timestampNs};
    r.out.queue(MessageType::Frame, &frame, sizeof(frame));
    return flush(r);
  }
};

Publisher::Publisher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Publisher::~Publisher() { impl_->withdraw(); }

std::unique_ptr<Publisher> Publisher::create(const PublisherOptions& options, std::string* error) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  if (impl->options.id.empty()) impl->options.id = randomId();
  if (!isPlainToken(impl->options.id)) {
    *error = "the id must be 1 to 64 letters, digits, '-', '_' or '.' (not first)";
    return nullptr;
  }
  for (const std::string* text : {&options.name, &options.appName}) {
    if (text->size() > kMaxNameBytes || !isValidUtf8(*text)) {
      *error = "names must be UTF-8 of at most " + std::to_string(kMaxNameBytes) + " bytes";
      return nullptr;
    }
  }
  if (options.slotCount < 2 || options.slotCount > kMaxSlots) {
    *error = "slot count out of range";
    return nullptr;
  }
  impl->folder = sourcesFolderPath();
  if (std::string reason = prepareSourcesFolder(impl->folder); !reason.empty()) {
    *error = reason;
    return nullptr;
  }
  if (impl->idHeldByOther()) {
    *error = "a live publisher already uses the id " + impl->options.id;
    return nullptr;
  }
  const std::string socketPath = impl->socketPath();
  // Listen under a hidden name first and rename the socket into place: that replaces a socket
  // left by a dead publisher of this id in one step, and a reader never finds the name bound to
  // a socket that does not listen yet (which would make it look dead).
  const std::string draftPath = impl->folder + "/." + randomId().substr(0, 12) + ".sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof(address.sun_path) || draftPath.size() >= sizeof(address.sun_path)) {
    *error = "socket path too long: " + socketPath;
    return nullptr;
  }
  std::memcpy(address.sun_path, draftPath.c_str(), draftPath.size() + 1);
  impl->listener = UniqueFd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!impl->listener ||
      bind(impl->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      chmod(draftPath.c_str(), 0600) != 0 || listen(impl->listener.get(), 16) != 0 ||
      rename(draftPath.c_str(), socketPath.c_str()) != 0) {
    *error = errnoText("cannot listen on " + socketPath);
    unlink(draftPath.c_str());
    return nullptr;
  }
  if (!impl->writeEntry(error)) {
    unlink(socketPath.c_str());
    return nullptr;
  }
  return std::unique_ptr<Publisher>(new Publisher(std::move(impl)));
}

void Publisher::service(int timeoutMs) {
  Impl& d = *impl_;
  std::vector<pollfd> fds;
  fds.push_back({d.listener.get(), POLLIN, 0});
  for (const auto& r : d.readers) {
    fds.push_back({r->fd.get(), static_cast<short>(POLLIN | (r->out.empty() ? 0 : POLLOUT)), 0});
  }
  if (poll(fds.data(), fds.size(), timeoutMs) <= 0) return;
  const std::size_t polled = d.readers.size();
  if ((fds[0].revents & POLLIN) != 0) d.accept();
  std::vector<std::unique_ptr<Reader>> kept;
  for (std::size_t i = 0; i < polled; ++i) {
    Reader& r = *d.readers[i];
    const short ev = fds[i + 1].revents;
    bool keep = true;
    if ((ev & (POLLIN | POLLHUP | POLLERR)) != 0) keep = d.handleInput(r);
    if (keep) keep = d.flush(r);
    if (keep) kept.push_back(std::move(d.readers[i]));
  }
  // Readers accepted in this round come after the polled ones; flush their greeting.
  for (std::size_t i = polled; i < d.readers.size(); ++i) {
    if (d.flush(*d.readers[i])) kept.push_back(std::move(d.readers[i]));
  }
  d.readers = std::move(kept);
}

void Publisher::publishFrame(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width,
                             std::uint32_t height, std::uint64_t timestampNs) {
  Impl& d = *impl_;
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension ||
      stride < std::size_t(width) * 4)
    return;
  ++d.sequence;
  std::vector<std::unique_ptr<Reader>> kept;
  for (auto& r : d.readers) {
    if (!r->ready || d.sendFrame(*r, pixels, stride, width, height, timestampNs))
      kept.push_back(std::move(r));
  }
  d.readers = std::move(kept);
}

bool Publisher::setName(const std::string& name, std::string* error) {
  if (name.size() > kMaxNameBytes || !isValidUtf8(name)) {
    *error = "names must be UTF-8 of at most " + std::to_string(kMaxNameBytes) + " bytes";
    return false;
  }
  impl_->options.name = name;
  return impl_->writeEntry(error);
}

const std::string& Publisher::id() const { return impl_->options.id; }
std::string Publisher::entryPath() const { return impl_->entryPath(); }
std::string Publisher::socketPath() const { return impl_->socketPath(); }
std::size_t Publisher::readerCount() const { return impl_->readers.size(); }
std::uint64_t Publisher::framesMissed() const { return impl_->missed; }

}  // namespace fw::sharing
