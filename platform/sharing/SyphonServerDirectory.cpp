#include "platform/sharing/SyphonServerDirectory.h"

#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/sharing/Protocol.h"
#include "platform/sharing/SourceEntry.h"

#include <QFile>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/inotify.h>
#include <unistd.h>

namespace fw {

namespace {

// How often entries are checked for publishers that died without removing them. inotify reports
// entries that appear or are removed at once; a killed publisher only drops its lock.
constexpr int kLivenessIntervalMs = 250;

class LocalServerDirectory final : public SyphonServerDirectory {
 public:
  LocalServerDirectory() : folder_(QString::fromStdString(sharing::sourcesFolderPath())) {
    if (const Expected<std::string> ready = sharing::prepareSourcesFolder(true); !ready) {
      systemLog(QStringLiteral("Frame sharing: not listing sources: %1")
                    .arg(QString::fromStdString(ready.error().message)));
      usable_ = false;
      return;
    }
    inotify_ = UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (inotify_ && inotify_add_watch(inotify_.get(), QFile::encodeName(folder_).constData(),
                                      IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE |
                                          IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) >= 0) {
      notifier_ = new QSocketNotifier(inotify_.get(), QSocketNotifier::Read, this);
      connect(notifier_, &QSocketNotifier::activated, this, [this] {
        drainInotify();
        rescan();
      });
    } else {
      systemLog(QStringLiteral("Frame sharing: cannot watch %1; checking it periodically").arg(folder_));
    }
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] { rescan(); });
    timer->start(kLivenessIntervalMs);
    rescan();
  }

  void rescan() {
    if (!usable_) return;
    if (const Expected<std::string> ready = sharing::prepareSourcesFolder(false); !ready) {
      report(QStringLiteral("folder"), QStringLiteral("Frame sharing: not listing sources: %1")
                                           .arg(QString::fromStdString(ready.error().message)));
      update({});
      return;
    }
    // Should the folder become unusable once more, say so again.
    reported_.remove(QStringLiteral("folder"));
    const sharing::ScanResult scan = sharing::scanSourcesFolder(folder_, true);
    for (const auto& [key, reason] : scan.refused) {
      report(key, QStringLiteral("Frame sharing: ignoring source entry %1: %2")
                      .arg(key.section(QLatin1Char(':'), 0, 0), reason));
    }
    // Servers keep their place in the list; new ones follow in the order they appeared.
    QList<sharing::ScannedEntry> ordered;
    for (const QString& id : order_) {
      for (const auto& e : scan.entries) {
        if (e.id == id) ordered.append(e);
      }
    }
    for (const auto& e : scan.entries) {
      if (!order_.contains(e.id)) ordered.append(e);
    }
    update(ordered);
  }

 private:
  void update(const QList<sharing::ScannedEntry>& entries) {
    ServerDescriptionList list;
    QStringList order;
    for (const auto& e : entries) {
      list.append(e.description);
      order.append(e.id);
    }
    order_ = order;
    setServers(list);
  }

  // Each refused entry (in each of its versions) is reported once.
  void report(const QString& key, const QString& line) {
    if (reported_.contains(key)) return;
    if (reported_.size() > 1000) reported_.clear();
    reported_.insert(key);
    systemLog(line);
  }

  void drainInotify() {
    char buffer[4096];
    while (read(inotify_.get(), buffer, sizeof(buffer)) > 0) {
    }
  }

  QString folder_;
  bool usable_ = true;
  UniqueFd inotify_;
  QSocketNotifier* notifier_ = nullptr;
  QStringList order_;
  QSet<QString> reported_;
};

}  // namespace

SyphonServerDirectory& SyphonServerDirectory::sharedDirectory() {
  // Never destroyed: it lives as long as the process, like the publishers it watches.
  static LocalServerDirectory* directory = new LocalServerDirectory();
  return *directory;
}

ServerDescriptionList SyphonServerDirectory::servers() const { return servers_; }

void SyphonServerDirectory::setServers(const ServerDescriptionList& servers) {
  if (servers == servers_) return;
  servers_ = servers;
  emit serversChanged();
}

}  // namespace fw
