/*
 * Walks the user through getting the camera plug-in as one straight sequence, with every desktop
 * effect passed through the host so the order of steps stands apart from the real desktop. The
 * release lookup runs first, and its result fixes which form the alerts take. The first alert
 * starts the download or opens the release page, the second opens the downloaded package, and the
 * third ends in termination. A snapshot of the Downloads folder links the first two: without it,
 * no package is opened.
 */
#include "installer/InstallPrompts.h"

#include "installer/DownloadedPackage.h"
#include "installer/Localized.h"
#include "platform/foundation/Info.h"
#include "platform/foundation/SystemLog.h"

namespace fw {

namespace {

constexpr std::chrono::microseconds kPauseAfterOpeningPackageAddress{100'000};

// The texts are looked up when an object is constructed, so on each run of the prompts and not at
// program start.
struct Titles {
  QString ok = localized(QStringLiteral("OK_BUTTON"));
  QString cancel = localized(QStringLiteral("CANCEL_BUTTON"));
  QString download = localized(QStringLiteral("DOWNLOAD_BUTTON"));
  QString quit = localized(QStringLiteral("QUIT_BUTTON"));
  QString continueTitle = localized(QStringLiteral("CONTINUE_BUTTON"));
  QString goToDownloads = localized(QStringLiteral("GO_TO_DOWNLOADS_BUTTON"));
};

}  // namespace

Expected<DiscoveryResult> InstallerHost::findMostRecentRelease() {
  return getOBSVirtCamMostRecentURLandVersion(releasePageAddress());
}

std::optional<QString> InstallerHost::releasePageAddress() {
  return Info::main().value(Info::kDownloadURLKey);
}

InstallPromptsOutcome downloadAndInstallVirtualCamera(bool userAsked, InstallerHost& host) {
  // A release page that cannot be read leads, like one without a package, to the form without
  // version.
  const Expected<DiscoveryResult> discovered = host.findMostRecentRelease();
  const DiscoveryResult release = discovered ? *discovered : DiscoveryResult{};
  // Decided once: all three alerts follow the same form.
  const bool withVersion = release.found();
  const QUrl packageURL = release.packageAddress ? QUrl(*release.packageAddress) : QUrl();
  const Titles titles;
  const QString secondTitle = userAsked ? titles.cancel : titles.quit;

  // Shared by the first two alerts. At start-up the host is told to terminate before the outcome
  // is returned, so the caller learns that it must not go on.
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
  // Only 1001, the second button, declines. An alert closed without a button starts nothing here,
  // yet still leads on to the second alert.
  const long firstResponse = host.runModal(first);
  if (firstResponse == kAlertSecondButtonReturn) return decline();
  // What the Downloads folder held when the download started: an older or planted file of the
  // package's name must not pass for the new one.
  std::optional<DownloadsSnapshot> beforeDownload;
  if (firstResponse == kAlertFirstButtonReturn) {
    if (withVersion) {
      // The snapshot has to come before the address is opened; otherwise a quick download would
      // already be in it and count as an old file.
      if (const std::optional<QString> downloads = host.downloadsDirectory())
        beforeDownload = DownloadsSnapshot::take(*downloads, packageURL.fileName());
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
  // Closing this alert, or confirming the form without version, opens nothing and goes straight to
  // the last alert.
  if (secondResponse == kAlertFirstButtonReturn && withVersion) {
    const std::optional<QString> downloads = host.downloadsDirectory();
    if (downloads && beforeDownload) {
      // When no new or changed file is found, nothing is opened and the sequence still goes on.
      // fromLocalFile keeps characters such as # in the path from being read as URL syntax.
      if (const std::optional<QString> package =
              downloadedPackagePath(*downloads, packageURL.fileName(), *beforeDownload))
        host.openURL(QUrl::fromLocalFile(*package));
    } else if (downloads) {
      systemLog(QStringLiteral("Not opening downloaded package \"%1\": its download was not started")
                    .arg(packageURL.fileName()));
    }
  }

  Alert third;
  third.style = AlertStyle::Informational;
  third.buttons = {titles.quit};
  third.messageText = localized(QStringLiteral("DOWNLOAD_ALERT_3_MESSAGE"));
  third.informativeText = localized(QStringLiteral("DOWNLOAD_ALERT_3_INFO"));
  // The response is ignored, as every answer ends the application, even when the user asked for
  // the download.
  host.runModal(third);
  host.terminate();
  return InstallPromptsOutcome::Terminated;
}

InstallPromptsOutcome downloadOBSVirtualCamera(InstallerHost& host) {
  return downloadAndInstallVirtualCamera(true, host);
}

}  // namespace fw
