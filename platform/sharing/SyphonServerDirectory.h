#pragma once

// The directory of published servers, as the application sees it.

#include "platform/sharing/ServerDescription.h"

#include <QObject>

namespace fw {

// The process-wide directory of published servers. Its "servers" follow the publishers on the
// machine (for this user); changes are reported on the main thread. Main thread only.
class SyphonServerDirectory : public QObject {
  Q_OBJECT
  Q_PROPERTY(QList<QVariantMap> servers READ servers NOTIFY serversChanged)
 public:
  static SyphonServerDirectory& sharedDirectory();

  ServerDescriptionList servers() const;

 signals:
  void serversChanged();

 protected:
  SyphonServerDirectory() = default;
  // Replaces the list and emits serversChanged() when it differs from the current one.
  void setServers(const ServerDescriptionList& servers);

 private:
  ServerDescriptionList servers_;
};

}  // namespace fw
