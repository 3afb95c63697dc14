#include "platform/sharing/SyphonServerDirectory.h"

#include "platform/foundation/SystemLog.h"
#include "platform/sharing/EndedConnections.h"
#include "platform/sharing/Protocol.h"
#include "platform/sharing/SourcesWatch.h"

#include <QCoreApplication>

#include <memory>

namespace fw {

namespace {

class LocalServerDirectory final : public SyphonServerDirectory {
 public:
  LocalServerDirectory() {
    if (const Expected<std::string> ready = sharing::prepareSourcesFolder(true); !ready) {
      systemLog(QStringLiteral("Frame sharing: not listing sources: %1")
                    .arg(QString::fromStdString(ready.error().message)));
    }
    // The watch reports from its own thread; the list changes here, on the main thread.
    watch_ = std::make_unique<sharing::SourcesWatch>(
        QString::fromStdString(sharing::sourcesFolderPath()), [this](const ServerDescriptionList& servers) {
          QMetaObject::invokeMethod(
              this, [this, servers] { setServers(servers); }, Qt::QueuedConnection);
        });
    setServers(watch_->firstList());
    sharing::setEndedConnectionSink(
        [watch = watch_.get()](const sharing::EndedConnection& ended) { watch->connectionEnded(ended); });
  }

  // Ends the watch's thread before the application goes, so that it reports to no dead loop.
  void stopWatching() {
    sharing::setEndedConnectionSink({});
    watch_->stop();
  }

 private:
  std::unique_ptr<sharing::SourcesWatch> watch_;
};

LocalServerDirectory* directory = nullptr;

void stopWatchingAtQuit() {
  if (directory != nullptr) directory->stopWatching();
}

}  // namespace

SyphonServerDirectory& SyphonServerDirectory::sharedDirectory() {
  // Never destroyed: it lives as long as the process, like the publishers it watches.
  static LocalServerDirectory* shared = [] {
    directory = new LocalServerDirectory();
    if (QCoreApplication::instance() != nullptr) qAddPostRoutine(stopWatchingAtQuit);
    return directory;
  }();
  return *shared;
}

ServerDescriptionList SyphonServerDirectory::servers() const { return servers_; }

void SyphonServerDirectory::setServers(const ServerDescriptionList& servers) {
  if (servers == servers_) return;
  servers_ = servers;
  emit serversChanged();
}

}  // namespace fw
