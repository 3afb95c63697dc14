#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/gl/GLObjects.h"
#include "platform/sharing/Protocol.h"
#include "platform/sharing/Syphon.h"
#include "platform/sharing/Wire.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace fw {

namespace {

using namespace sharing;

// Handler calls whose newFrameImage() has not come yet. Past this many, new frames are still
// taken in (the newest replaces the previous) but the next call waits until the main thread
// catches up, so that a publisher cannot flood the main queue.
constexpr int kMaxOutstandingNotices = 4;
// Released textures kept for reuse.
constexpr std::size_t kTexturePoolSize = 3;
constexpr auto kConnectPatience = std::chrono::seconds(2);

bool onMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

// Values that outlived the application: kept to the end of the process in a list that is never
// destroyed (its destructor would free GL objects at exit, long after their context), yet stays
// reachable, so that keeping them is not mistaken for a leak.
void keepUntilExit(std::shared_ptr<void> value) {
  static std::mutex mutex;
  static auto* kept = new std::vector<std::shared_ptr<void>>;
  std::lock_guard lock(mutex);
  kept->push_back(std::move(value));
}

// Drops `value` on the main thread: GL objects may only go with their context current there.
// Without an application there is no main thread to go to, and the value is kept. That is the
// case at quit for a client whose last reference sat in a queued call: the application
// discards such calls while it is destroyed.
template <typename T>
void destroyOnMainThread(std::shared_ptr<T> value) {
  if (!value || onMainThread()) return;
  // The queued call may never run: the application discards pending calls while it is
  // destroyed, after Qt has cleaned up the main thread's GL state. Dropping GL objects then
  // would make their context current on a thread Qt no longer tidies up; they are kept.
  struct Drop {
    std::shared_ptr<T> held;
    Drop(std::shared_ptr<T> v) : held(std::move(v)) {}
    Drop(Drop&&) noexcept = default;
    Drop(const Drop&) = delete;
    ~Drop() {
      if (held && QCoreApplication::instance() == nullptr) keepUntilExit(std::move(held));
    }
    void operator()() { held.reset(); }
  };
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(app, Drop(std::move(value)), Qt::QueuedConnection);
  } else {
    keepUntilExit(std::move(value));
  }
}

// A publisher's frame memory, mapped read-only for as long as a frame of it may be read.
struct PoolMapping {
  const std::uint8_t* data = nullptr;
  std::size_t bytes = 0;
  std::uint32_t generation = 0;
  std::uint32_t slotCount = 0;
  std::uint64_t slotBytes = 0;
  // Slots of this pool kept by images; guarded by Core::mutex.
  std::uint32_t heldByImages = 0;
  PoolMapping() = default;
  PoolMapping(const PoolMapping&) = delete;
  PoolMapping& operator=(const PoolMapping&) = delete;
  ~PoolMapping() {
    if (data != nullptr) munmap(const_cast<std::uint8_t*>(data), bytes);
  }
};

struct PendingFrame {
  std::shared_ptr<PoolMapping> pool;
  FrameMessage frame{};
};

// Released textures, kept for reuse. Main thread only.
struct TexturePool {
  std::shared_ptr<GLContext> context;
  std::vector<std::pair<GLTexture, ImageSize>> free;
};

// What the reader thread and the main thread share. The reader thread owns a reference, so
// this outlives the client when the client goes away on the reader thread itself.
struct Core {
  QString id;
  QString socketPath;
  UniqueFd wake{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};

  std::mutex mutex;
  bool stopped = false;
  std::optional<PendingFrame> newest;    // arrived, not yet taken by newFrameImage()
  std::vector<ReleaseMessage> releases;  // slots the main thread is done with
  int outstanding = 0;
  bool deferred = false;  // a frame arrived while `outstanding` was at its limit

  void signal() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wake.get(), &one, sizeof(one));
  }

  // Hands a slot back to the publisher through the reader thread. Any thread.
  void giveBack(const FrameMessage& frame) {
    {
      std::lock_guard lock(mutex);
      if (stopped) return;
      releases.push_back({frame.generation, frame.slot});
    }
    signal();
  }
};

// Uploads `pixels` into a rectangle texture of the pool's context, reusing a released texture
// (preferably one of the same size). Empty, with a line in the log, when the GL refuses. Main
// thread; makes the pool's context current and restores the previous one.
GLTexture uploadTexture(TexturePool& textures, const FramePixels& pixels, const QString& id) {
  const std::shared_ptr<GLContext>& context = textures.context;
  if (!context) return {};
  ScopedContext scope(context);
  QOpenGLFunctions_3_2_Core* f = context->functions();
  GLint maxSize = 0;
  f->glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &maxSize);
  if (GLint(pixels.width) > maxSize || GLint(pixels.height) > maxSize) {
    systemLog(QStringLiteral("Frame sharing: server %1: a %2x%3 frame exceeds this GL's texture limit")
                  .arg(id)
                  .arg(pixels.width)
                  .arg(pixels.height));
    return {};
  }
  const ImageSize size{double(pixels.width), double(pixels.height)};
  GLTexture texture;
  bool sized = false;
  auto& free = textures.free;
  for (auto it = free.begin(); it != free.end(); ++it) {
    if (it->second == size) {
      texture = std::move(it->first);
      free.erase(it);
      sized = true;
      break;
    }
  }
  if (!texture && !free.empty()) {
    texture = std::move(free.back().first);
    free.pop_back();
  }
  if (!texture) {
    GLuint name = 0;
    f->glGenTextures(1, &name);
    texture = GLTexture(context, name);
  }
  GLint previousTexture = 0, previousUnpackBuffer = 0, rowLength = 0, alignment = 0, skipRows = 0,
        skipPixels = 0;
  f->glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &previousTexture);
  f->glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &previousUnpackBuffer);
  f->glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
  f->glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  f->glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skipRows);
  f->glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skipPixels);
  while (f->glGetError() != GL_NO_ERROR) {
  }
  f->glBindTexture(GL_TEXTURE_RECTANGLE, texture.get());
  if (!sized) {
    f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The unsized internal format lets the GL store the texels in the order they arrive
    // (B, G, R, A bytes), so the upload is a plain copy. GL_RGBA8 makes Mesa keep R, G, B, A
    // and swizzle every texel of every frame: several milliseconds at 1920x1080.
    f->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, GLsizei(pixels.width), GLsizei(pixels.height), 0,
                    GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
  }
  f->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  f->glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(pixels.stride / 4));
  f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  f->glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  f->glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  // Rows come bottom row first, so texel row 0 is the picture's bottom row.
  f->glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, GLsizei(pixels.width), GLsizei(pixels.height), GL_BGRA,
                     GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data);
  const GLenum error = f->glGetError();
  f->glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
  f->glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  f->glPixelStorei(GL_UNPACK_SKIP_ROWS, skipRows);
  f->glPixelStorei(GL_UNPACK_SKIP_PIXELS, skipPixels);
  f->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(previousUnpackBuffer));
  f->glBindTexture(GL_TEXTURE_RECTANGLE, GLuint(previousTexture));
  if (error != GL_NO_ERROR) {
    systemLog(QStringLiteral("Frame sharing: server %1: upload of a %2x%3 frame failed (GL error %4)")
                  .arg(id)
                  .arg(pixels.width)
                  .arg(pixels.height)
                  .arg(error, 4, 16, QLatin1Char('0')));
    return {};
  }
  return texture;
}

// One frame, read where it arrived: in its slot of the publisher's memory, which the image keeps
// (the pool stays mapped and the slot is not given back while the image lives), or in a copy of
// its own when keeping the slot would leave the publisher none.
class LocalImage final : public SyphonImage {
 public:
  // `keepSlot`: read the pixels in the slot and give it back on destruction; otherwise copy them
  // now, and the caller gives the slot back.
  LocalImage(std::shared_ptr<Core> core, std::shared_ptr<TexturePool> textures, PendingFrame pending,
             bool keepSlot)
      : core_(std::move(core)),
        textures_(std::move(textures)),
        pool_(std::move(pending.pool)),
        frame_(pending.frame),
        keepsSlot_(keepSlot) {
    // The frame was checked to lie inside its slot, and the memory cannot shrink (it is sealed).
    const std::uint8_t* slot = pool_->data + std::size_t(frame_.slot) * pool_->slotBytes;
    pixels_ = {slot, frame_.stride, frame_.width, frame_.height};
    if (!keepsSlot_) {
      const std::size_t rowBytes = std::size_t(frame_.width) * 4;
      copy_.resize(rowBytes * frame_.height);
      for (std::uint32_t y = 0; y < frame_.height; ++y) {
        std::memcpy(copy_.data() + y * rowBytes, slot + std::size_t(y) * frame_.stride, rowBytes);
      }
      pixels_ = {copy_.data(), rowBytes, frame_.width, frame_.height};
      pool_.reset();
    }
  }

  ~LocalImage() override {
    if (keepsSlot_) {
      {
        std::lock_guard lock(core_->mutex);
        --pool_->heldByImages;
      }
      core_->giveBack(frame_);
    }
    if (!onMainThread()) {
      destroyOnMainThread(std::make_shared<GLTexture>(std::move(texture_)));
      destroyOnMainThread(std::move(textures_));
      return;
    }
    if (texture_ && textures_->free.size() < kTexturePoolSize) {
      textures_->free.emplace_back(std::move(texture_), textureSize());
    }
  }

  GLuint textureName() const override {
    if (!uploaded_ && onMainThread()) {
      uploaded_ = true;
      texture_ = uploadTexture(*textures_, pixels_, core_->id);
    }
    return texture_.get();
  }
  ImageSize textureSize() const override { return {double(frame_.width), double(frame_.height)}; }
  std::optional<FramePixels> cpuPixels() const override { return pixels_; }

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<TexturePool> textures_;
  std::shared_ptr<PoolMapping> pool_;  // kept mapped while the pixels are read in place
  FrameMessage frame_;
  bool keepsSlot_;
  std::vector<std::uint8_t> copy_;
  FramePixels pixels_;
  // Made on the first textureName() call, on the main thread.
  mutable bool uploaded_ = false;
  mutable GLTexture texture_;
};

class LocalSyphonClient final : public SyphonClient {
 public:
  LocalSyphonClient(std::shared_ptr<Core> core, std::shared_ptr<GLContext> context, NewFrameHandler handler)
      : core_(std::move(core)), context_(std::move(context)), handler_(std::move(handler)) {
    textures_ = std::make_shared<TexturePool>();
    textures_->context = context_;
  }

  ~LocalSyphonClient() override {
    shutdown();
    if (!onMainThread()) {
      destroyOnMainThread(std::move(last_));
      destroyOnMainThread(std::move(textures_));
      // The context too may be the last reference to it; Qt tears it down on the main thread.
      destroyOnMainThread(std::move(context_));
    }
  }

  void start(const std::weak_ptr<LocalSyphonClient>& self) {
    thread_ = std::thread([core = core_, self, handler = handler_] { run(core, self, handler); });
  }

  std::shared_ptr<SyphonImage> newFrameImage() override;
  void stop() override { shutdown(); }
  std::shared_ptr<GLContext> context() const override { return context_; }

 private:
  void shutdown() {
    {
      std::lock_guard lock(core_->mutex);
      core_->stopped = true;
      core_->newest.reset();
    }
    core_->signal();
    if (thread_.joinable()) {
      // Stopped from inside the handler: the thread ends by itself once the handler returns.
      // It is still joined, on the main thread: a detached thread could still be running
      // while the process exits.
      if (thread_.get_id() == std::this_thread::get_id()) {
        std::shared_ptr<std::thread> ending(new std::thread(std::move(thread_)), [](std::thread* t) {
          if (t->joinable()) {
            if (t->get_id() == std::this_thread::get_id()) {
              t->detach();
            } else {
              t->join();
            }
          }
          delete t;
        });
        destroyOnMainThread(std::move(ending));
      } else {
        thread_.join();
      }
    }
  }

  static void run(std::shared_ptr<Core> core, std::weak_ptr<LocalSyphonClient> self, NewFrameHandler handler);

  std::shared_ptr<Core> core_;
  std::shared_ptr<GLContext> context_;
  NewFrameHandler handler_;
  std::thread thread_;
  std::shared_ptr<TexturePool> textures_;
  std::shared_ptr<SyphonImage> last_;
};

// The reader thread's connection to one publisher.
class Connection {
 public:
  Connection(std::shared_ptr<Core> core, std::weak_ptr<LocalSyphonClient> self,
             SyphonClient::NewFrameHandler handler)
      : core_(std::move(core)), self_(std::move(self)), handler_(std::move(handler)) {}

  void run() {
    if (!connectToServer()) return;
    const HelloFixed hello{kMagic, kProtocolVersion};
    out_.queue(MessageType::Hello, &hello, sizeof(hello));
    for (;;) {
      pollfd fds[2] = {{socket_.get(), static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0},
                       {core_->wake.get(), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if ((fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(core_->wake.get(), &count, sizeof(count));
      }
      bool notify = false;
      {
        std::lock_guard lock(core_->mutex);
        if (core_->stopped) return;
        for (const ReleaseMessage& r : core_->releases) release(r);
        core_->releases.clear();
        if (core_->deferred && core_->outstanding < kMaxOutstandingNotices) {
          core_->deferred = false;
          ++core_->outstanding;
          notify = true;
        }
      }
      if (notify) callHandler();
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !readMessages()) return;
      std::string error;
      const auto sent = out_.flush(socket_.get(), &error);
      if (sent == MessageWriter::Status::Closed) {
        log(QStringLiteral("closed the connection"));
        return;
      }
      if (sent == MessageWriter::Status::Error) {
        log(QStringLiteral("lost the connection (%1)").arg(QString::fromStdString(error)));
        return;
      }
      if (out_.queuedBytes() > kMaxQueuedBytes) {
        log(QStringLiteral("dropped: it does not read its socket"));
        return;
      }
    }
  }

 private:
  void log(const QString& what) const {
    systemLog(QStringLiteral("Frame sharing: server %1 %2").arg(core_->id, what));
  }

  bool stopped() {
    std::lock_guard lock(core_->mutex);
    return core_->stopped;
  }

  bool connectToServer() {
    const std::string folder = QFile::encodeName(core_->socketPath).toStdString();
    if (const std::string reason = checkSourcesFolder(folder.substr(0, folder.rfind('/'))); !reason.empty()) {
      log(QStringLiteral("is out of reach: %1").arg(QString::fromStdString(reason)));
      return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (folder.size() >= sizeof(address.sun_path)) {
      log(QStringLiteral("is out of reach: socket path too long"));
      return false;
    }
    std::memcpy(address.sun_path, folder.c_str(), folder.size() + 1);
    const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
    for (;;) {
      socket_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (!socket_) return false;
      if (::connect(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) break;
      // A full backlog refuses a non-blocking connect with EAGAIN: try again for a while, without
      // ever blocking a stop().
      if (errno != EAGAIN || std::chrono::steady_clock::now() > deadline) {
        log(QStringLiteral("is out of reach: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
      }
      pollfd wake{core_->wake.get(), POLLIN, 0};
      poll(&wake, 1, 20);
      if (stopped()) return false;
    }
    const auto uid = peerUid(socket_.get());
    if (!uid || *uid != getuid()) {
      log(QStringLiteral("refused: it runs as another user"));
      return false;
    }
    return true;
  }

  // False when the connection ends.
  bool readMessages() {
    std::string error;
    const auto status = in_.readFrom(socket_.get(), &error);
    while (status != MessageReader::Status::Error) {
      std::optional<Message> m = in_.next(&error);
      if (!m) break;
      QString violation = handle(*m);
      if (!violation.isEmpty()) {
        log(QStringLiteral("dropped: %1").arg(violation));
        return false;
      }
    }
    if (!error.empty()) {
      log(QStringLiteral("dropped: %1").arg(QString::fromStdString(error)));
      return false;
    }
    if (status == MessageReader::Status::Closed) {
      log(QStringLiteral("closed the connection"));
      return false;
    }
    if (in_.pendingFds() > 0 && !helloSeen_) return false;
    return true;
  }

  // An empty string when the message was fine, otherwise why the publisher is dropped.
  QString handle(const Message& m) {
    if (!helloSeen_ && m.type != MessageType::Hello) return QStringLiteral("sent data before its greeting");
    switch (m.type) {
      case MessageType::Hello: {
        HelloFixed hello{};
        std::uint32_t idLength = 0;
        if (helloSeen_ || m.payload.size() < sizeof(hello) + 4)
          return QStringLiteral("sent a malformed greeting");
        std::memcpy(&hello, m.payload.data(), sizeof(hello));
        std::memcpy(&idLength, m.payload.data() + sizeof(hello), 4);
        if (hello.magic != kMagic) return QStringLiteral("does not speak the frame-sharing protocol");
        if (hello.version != kProtocolVersion)
          return QStringLiteral("speaks protocol version %1").arg(hello.version);
        if (idLength != m.payload.size() - sizeof(hello) - 4 ||
            QByteArray(m.payload.data() + sizeof(hello) + 4, idLength) != core_->id.toUtf8())
          return QStringLiteral("answered with another id");
        helloSeen_ = true;
        return {};
      }
      case MessageType::Pool:
        return takePool(m);
      case MessageType::Frame:
        return takeFrame(m);
      case MessageType::Release:
        return QStringLiteral("sent a message only readers send");
      default:
        return {};  // later versions may add messages
    }
  }

  QString takePool(const Message& m) {
    PoolMessage pool{};
    std::optional<UniqueFd> fd = in_.takeFd();
    if (!decodeExact(m.payload, &pool) || !fd) return QStringLiteral("sent a malformed pool");
    if (const std::string reason = checkPool(pool); !reason.empty()) return QString::fromStdString(reason);
    if (pool_ && pool.generation == pool_->generation) return QStringLiteral("reused a pool generation");
    const std::uint64_t total = pool.slotBytes * pool.slotCount;  // bounded by checkPool
    struct stat st {};
    if (fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) < total)
      return QStringLiteral("sent frame memory smaller than announced");
    // Without a shrink seal the publisher could truncate the memory under our reads.
    const int seals = fcntl(fd->get(), F_GET_SEALS);
    if (seals < 0 || (seals & F_SEAL_SHRINK) == 0)
      return QStringLiteral("sent frame memory that is not sealed");
    void* data = mmap(nullptr, total, PROT_READ, MAP_SHARED, fd->get(), 0);
    if (data == MAP_FAILED) return QStringLiteral("sent frame memory that cannot be mapped");
    auto mapping = std::make_shared<PoolMapping>();
    mapping->data = static_cast<const std::uint8_t*>(data);
    mapping->bytes = total;
    mapping->generation = pool.generation;
    mapping->slotCount = pool.slotCount;
    mapping->slotBytes = pool.slotBytes;
    pool_ = std::move(mapping);
    // Slots of earlier pools are gone with them.
    held_.clear();
    return {};
  }

  QString takeFrame(const Message& m) {
    FrameMessage frame{};
    if (!decodeExact(m.payload, &frame)) return QStringLiteral("sent a malformed frame notice");
    if (!pool_ || frame.generation != pool_->generation)
      return QStringLiteral("sent a frame outside its pool");
    if (const std::string reason = checkFrame(frame, pool_->slotCount, pool_->slotBytes); !reason.empty())
      return QStringLiteral("sent a bad frame: %1").arg(QString::fromStdString(reason));
    if (held_.count(frame.slot) != 0) return QStringLiteral("reused a slot before it was released");
    if (frame.sequence <= lastSequence_) return QStringLiteral("sent frames out of order");
    lastSequence_ = frame.sequence;
    held_.insert(frame.slot);
    bool notify = false;
    {
      std::lock_guard lock(core_->mutex);
      if (core_->stopped) return {};
      // The newest frame replaces one that the main thread has not taken yet.
      if (core_->newest && core_->newest->pool == pool_)
        release({core_->newest->frame.generation, core_->newest->frame.slot});
      core_->newest = PendingFrame{pool_, frame};
      if (core_->outstanding < kMaxOutstandingNotices) {
        ++core_->outstanding;
        notify = true;
      } else {
        core_->deferred = true;
      }
    }
    if (notify) callHandler();
    return {};
  }

  void release(const ReleaseMessage& r) {
    if (!pool_ || r.generation != pool_->generation) return;
    held_.erase(r.slot);
    out_.queue(MessageType::Release, &r, sizeof(r));
  }

  void callHandler() {
    if (!handler_) return;
    if (std::shared_ptr<LocalSyphonClient> client = self_.lock()) {
      {
        std::lock_guard lock(core_->mutex);
        if (core_->stopped) return;
      }
      handler_(client);
    }
  }

  std::shared_ptr<Core> core_;
  std::weak_ptr<LocalSyphonClient> self_;
  SyphonClient::NewFrameHandler handler_;
  UniqueFd socket_;
  MessageReader in_;
  MessageWriter out_;
  bool helloSeen_ = false;
  std::shared_ptr<PoolMapping> pool_;
  std::set<std::uint32_t> held_;  // slots of the current pool that we have not released
  std::uint64_t lastSequence_ = 0;
};

void LocalSyphonClient::run(std::shared_ptr<Core> core, std::weak_ptr<LocalSyphonClient> self,
                            NewFrameHandler handler) {
  Connection connection(core, std::move(self), std::move(handler));
  connection.run();
}

std::shared_ptr<SyphonImage> LocalSyphonClient::newFrameImage() {
  std::optional<PendingFrame> pending;
  bool keepSlot = false;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->stopped) return nullptr;
    if (core_->outstanding > 0) --core_->outstanding;
    if (core_->deferred) core_->signal();
    pending = std::move(core_->newest);
    core_->newest.reset();
    // Images may keep all but one of the pool's slots: the publisher writes the next frame into
    // the one left, so that the frames go on however long the application holds its images.
    if (pending && pending->pool->heldByImages + 1 < pending->pool->slotCount) {
      ++pending->pool->heldByImages;
      keepSlot = true;
    }
  }
  if (!pending) return last_;
  const FrameMessage frame = pending->frame;
  last_ = std::make_shared<LocalImage>(core_, textures_, std::move(*pending), keepSlot);
  if (!keepSlot) core_->giveBack(frame);
  return last_;
}

}  // namespace

std::shared_ptr<SyphonClient> SyphonClient::create(const std::optional<ServerDescription>& description,
                                                   std::shared_ptr<GLContext> context, const QVariantMap*,
                                                   NewFrameHandler handler) {
  if (!description || description->isEmpty()) return nullptr;
  const QVariant idValue = description->value(SyphonServerDescriptionUUIDKey);
  if (idValue.typeId() != QMetaType::QString) return nullptr;
  const QString id = idValue.toString();
  if (!isPlainToken(id.toStdString())) return nullptr;
  const std::string folder = sourcesFolderPath();
  if (folder.empty()) return nullptr;
  auto core = std::make_shared<Core>();
  core->id = id;
  core->socketPath = QString::fromStdString(folder) + QLatin1Char('/') + id + QStringLiteral(".sock");
  if (!core->wake) {
    systemLog(QStringLiteral("Frame sharing: cannot read server %1: %2")
                  .arg(id, QString::fromLocal8Bit(strerror(errno))));
    return nullptr;
  }
  auto client = std::make_shared<LocalSyphonClient>(core, std::move(context), std::move(handler));
  try {
    client->start(client);
  } catch (const std::system_error& e) {
    systemLog(
        QStringLiteral("Frame sharing: cannot read server %1: %2").arg(id, QString::fromLocal8Bit(e.what())));
    return nullptr;
  }
  return client;
}

}  // namespace fw
