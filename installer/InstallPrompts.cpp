#include "installer/InstallPrompts.h"

#include "installer/Localized.h"
#include "platform/foundation/Info.h"
#include "platform/foundation/SystemLog.h"

#include <QDir>
#include <QFileInfo>

namespace fw {

namespace {

constexpr std::chrono::microseconds kPauseAfterOpeningPackageAddress{100'000};

struct Titles {
  QString ok = localized(QStringLiteral("OK_BUTTON"));
  QString cancel = localized(QStringLiteral("CANCEL_BUTTON"));
  QString download = localized(QStringLiteral("DOWNLOAD_BUTTON"));
  QString quit = localized(QStringLiteral("QUIT_BUTTON"));
  QString continueTitle = localized(QStringLiteral("CONTINUE_BUTTON"));
  QString goToDownloads = localized(QStringLiteral("GO_TO_DOWNLOADS_BUTTON"));
};

void refuse(const QString& fileName, const char* why) {
  systemLog(QStringLiteral("Not opening downloaded package \"%1\": %2").arg(fileName, QLatin1String(why)));
}

}  // namespace

DiscoveryResult InstallerHost::findMostRecentRelease() {
  return getOBSVirtCamMostRecentURLandVersion(releasePageAddress());
}

std::optional<QString> InstallerHost::releasePageAddress() {
  return Info::main().value(Info::kDownloadURLKey);
}

std::optional<QString> downloadedPackagePath(const QString& downloadsDir, const QString& fileName) {
  if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..") ||
      fileName.contains(QLatin1Char('/')) || fileName.contains(QChar(0))) {
    refuse(fileName, "not a plain file name");
    return std::nullopt;
  }
  const QString folder = QFileInfo(downloadsDir).canonicalFilePath();
  if (folder.isEmpty()) {
    refuse(fileName, "the Downloads folder does not exist");
    return std::nullopt;
  }
  const QFileInfo file(QDir(folder).filePath(fileName));
  const QString path = file.canonicalFilePath();
  if (path.isEmpty()) {
    refuse(fileName, "no such file in the Downloads folder");
    return std::nullopt;
  }
  const QString inside = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
  if (!path.startsWith(inside)) {
    refuse(fileName, "it resolves to a place outside the Downloads folder");
    return std::nullopt;
  }
  if (!QFileInfo(path).isFile()) {
    refuse(fileName, "not a regular file");
    return std::nullopt;
  }
  return path;
}

InstallPromptsOutcome downloadAndInstallVirtualCamera(bool userAsked, InstallerHost& host) {
  const DiscoveryResult release = host.findMostRecentRelease();
  // Decided once: all three alerts follow the same form.
  const bool withVersion = release.found();
  const QUrl packageURL = release.packageAddress ? QUrl(*release.packageAddress) : QUrl();
  const Titles titles;
  const QString secondTitle = userAsked ? titles.cancel : titles.quit;

  const auto decline = [&] {
    if (userAsked) return InstallPromptsOutcome::Ended;
    host.terminate();
    return InstallPromptsOutcome::Terminated;
  };

  Alert first;
  first.style = AlertStyle::Warning;
  first.messageText = localized(QStringLiteral("DOWNLOAD_ALERT_1_MESSAGE"));
  if (withVersion) {
    first.buttons = {titles.download, secondTitle};
    first.informativeText =
        formatWithObject(localized(QStringLiteral("DOWNLOAD_ALERT_1_INFO_FMT")), release.version);
  } else {
    first.buttons = {titles.goToDownloads, secondTitle};
    first.informativeText =
        formatWithObject(localized(QStringLiteral("DOWNLOAD_ALERT_1_INFO_NO_VERSION")), std::nullopt);
  }
  const long firstResponse = host.runModal(first);
  if (firstResponse == kAlertSecondButtonReturn) return decline();
  if (firstResponse == kAlertFirstButtonReturn) {
    if (withVersion) {
      host.openURL(packageURL);
      host.pause(kPauseAfterOpeningPackageAddress);
      host.activateApplication();
    } else if (const std::optional<QString> page = host.releasePageAddress()) {
      host.openURL(QUrl(*page));
    }
  }

  Alert second;
  second.style = AlertStyle::Informational;
  if (withVersion) {
    second.buttons = {titles.continueTitle, secondTitle};
    second.messageText =
        formatWithObject(localized(QStringLiteral("DOWNLOAD_ALERT_2_MESSAGE_FMT")), packageURL.fileName());
  } else {
    second.buttons = {titles.ok, titles.quit};
    second.messageText = localized(QStringLiteral("DOWNLOAD_ALERT_2_MESSAGE_NO_VERISON"));
  }
  const long secondResponse = host.runModal(second);
  if (secondResponse == kAlertSecondButtonReturn) return decline();
  if (secondResponse == kAlertFirstButtonReturn && withVersion) {
    if (const std::optional<QString> downloads = host.downloadsDirectory()) {
      if (const std::optional<QString> package = downloadedPackagePath(*downloads, packageURL.fileName()))
        host.openURL(QUrl::fromLocalFile(*package));
    }
  }

  Alert third;
  third.style = AlertStyle::Informational;
  third.buttons = {titles.quit};
  third.messageText = localized(QStringLiteral("DOWNLOAD_ALERT_3_MESSAGE"));
  third.informativeText = localized(QStringLiteral("DOWNLOAD_ALERT_3_INFO"));
  host.runModal(third);
  host.terminate();
  return InstallPromptsOutcome::Terminated;
}

InstallPromptsOutcome downloadOBSVirtualCamera(InstallerHost& host) {
  return downloadAndInstallVirtualCamera(true, host);
}

}  // namespace fw
