#include "platform/sharing/SyphonClient.h"

#include "platform/foundation/Posix.h"
#include "platform/foundation/SystemLog.h"
#include "platform/sharing/ClientCore.h"
#include "platform/sharing/MainThread.h"
#include "platform/sharing/Protocol.h"
#include "platform/sharing/ReaderConnection.h"
#include "platform/sharing/SlotImage.h"
#include "platform/sharing/TexturePool.h"

#include <system_error>
#include <thread>

namespace fw {

namespace {

using namespace sharing;

class LocalSyphonClient final : public SyphonClient {
 public:
  LocalSyphonClient(std::shared_ptr<ClientCore> core, std::shared_ptr<GLContext> context,
                    NewFrameHandler handler)
      : core_(std::move(core)),
        context_(std::move(context)),
        handler_(std::move(handler)),
        textures_(std::make_shared<TexturePool>(context_)) {}

  ~LocalSyphonClient() override {
    shutdown();
    if (!onMainThread()) {
      destroyOnMainThread(std::move(last_));
      destroyOnMainThread(std::move(textures_));
      // The context too may be the last reference to it; Qt tears it down on the main thread.
      destroyOnMainThread(std::move(context_));
    }
  }

  // Starts the reader thread; it reports frames to the handler with `self` for as long as the
  // client lives.
  void start(const std::weak_ptr<LocalSyphonClient>& self) {
    thread_ = std::thread([core = core_, self, handler = handler_] {
      ReaderConnection connection(core, [&core, &self, &handler] {
        if (!handler) return;
        if (std::shared_ptr<LocalSyphonClient> client = self.lock()) {
          {
            std::lock_guard lock(core->mutex);
            if (core->stopped) return;
          }
          handler(client);
        }
      });
      connection.run();
    });
  }

  std::shared_ptr<SyphonImage> newFrameImage() override;
  void stop() override { shutdown(); }
  std::shared_ptr<GLContext> context() const override { return context_; }

 private:
  void shutdown();

  std::shared_ptr<ClientCore> core_;
  std::shared_ptr<GLContext> context_;
  NewFrameHandler handler_;
  std::thread thread_;
  std::shared_ptr<TexturePool> textures_;
  std::shared_ptr<SyphonImage> last_;
};

void LocalSyphonClient::shutdown() {
  {
    std::lock_guard lock(core_->mutex);
    core_->stopped = true;
    core_->newest.reset();
  }
  core_->signal();
  if (!thread_.joinable()) return;
  if (thread_.get_id() != std::this_thread::get_id()) {
    thread_.join();
    return;
  }
  // Stopped from inside the handler: the thread ends by itself once the handler returns. It is
  // still joined, on the main thread: a detached thread could still be running while the
  // process exits.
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
    if (pending && pending->pool->heldByImages + 1 < pending->pool->pool.slotCount) {
      ++pending->pool->heldByImages;
      keepSlot = true;
    }
  }
  if (!pending) return last_;
  const PendingFrame taken = *pending;
  last_ = std::make_shared<SlotImage>(core_, textures_, std::move(*pending), keepSlot);
  if (!keepSlot) core_->giveBack(taken.link, taken.frame);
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
  if (!isServerId(id.toStdString())) return nullptr;
  auto core = std::make_shared<ClientCore>(
      id, QString::fromStdString(sourcesFolderPath()) + QLatin1Char('/') + id + QStringLiteral(".sock"));
  if (!core->wake) {
    systemLog(QStringLiteral("Frame sharing: cannot read server %1: %2")
                  .arg(id, QString::fromStdString(posix::errnoText("eventfd"))));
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
