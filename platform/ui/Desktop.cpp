/*
 * Hands addresses to Qt's desktop services and looks up the download folder.
 */
#include "platform/ui/Desktop.h"

#include <QDesktopServices>
#include <QStandardPaths>

namespace fw {

void openURL(const QUrl& url) {
  if (!url.isValid()) return;
  QDesktopServices::openUrl(url);
}

std::optional<QString> downloadsDirectory() {
  const QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation);
  // An empty first path counts as no folder, like an empty list.
  if (dirs.isEmpty() || dirs.first().isEmpty()) return std::nullopt;
  return dirs.first();
}

}  // namespace fw
