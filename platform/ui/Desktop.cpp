#include "platform/ui/Desktop.h"

#include <QDesktopServices>
#include <QStandardPaths>

namespace fw {

namespace {

std::function<void(const QUrl&)>& testHandler() {
  static std::function<void(const QUrl&)> handler;
  return handler;
}

}  // namespace

void openURL(const QUrl& url) {
  if (!url.isValid()) return;
  if (testHandler()) {
    testHandler()(url);
    return;
  }
  QDesktopServices::openUrl(url);
}

std::optional<QString> downloadsDirectory() {
  const QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation);
  if (dirs.isEmpty() || dirs.first().isEmpty()) return std::nullopt;
  return dirs.first();
}

void setOpenURLHandlerForTesting(std::function<void(const QUrl&)> handler) {
  testHandler() = std::move(handler);
}

}  // namespace fw
