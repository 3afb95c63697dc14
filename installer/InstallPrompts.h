#pragma once

#include "installer/ReleaseDiscovery.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

namespace fw {

enum class AlertStyle : int {
  Warning = 0,
  Informational = 1,
};

// Responses of InstallerHost::runModal: the buttons counted in the order they were given.
inline constexpr long kAlertFirstButtonReturn = 1000;
inline constexpr long kAlertSecondButtonReturn = 1001;

// One modal alert: a message, an optional informative text and its buttons, first to last.
struct Alert {
  QString messageText;
  QString informativeText;
  AlertStyle style = AlertStyle::Warning;
  QStringList buttons;

  friend bool operator==(const Alert&, const Alert&) = default;
};

// Everything the install prompts do to the desktop, so that the sequence itself is plain code.
// QtInstallerHost is the real one. All calls on the main thread.
class InstallerHost {
 public:
  virtual ~InstallerHost() = default;

  // The newest plug-in package, or why the release page gave none; by default read from the
  // release page, see getOBSVirtCamMostRecentURLandVersion(). Blocks while the page is read.
  virtual Expected<DiscoveryResult> findMostRecentRelease();
  // The release page address ("OBSDownloadURL" of the information table), or nothing.
  virtual std::optional<QString> releasePageAddress();

  // Shows `alert` and blocks until it is answered: kAlertFirstButtonReturn + the index of the
  // chosen button, or any other value when it was closed without one.
  virtual long runModal(const Alert& alert) = 0;
  // Opens an address with the user's default handler; failures are not reported.
  virtual void openURL(const QUrl& url) = 0;
  virtual void pause(std::chrono::microseconds duration) = 0;
  // Brings this application in front of the browser.
  virtual void activateApplication() = 0;
  // Ends the application the normal way. The prompts return right after calling it and do
  // nothing more; the caller must not go on with start-up either (see InstallPromptsOutcome).
  virtual void terminate() = 0;
  // The user's Downloads folder, or nothing when the desktop names none.
  virtual std::optional<QString> downloadsDirectory() = 0;
};

enum class InstallPromptsOutcome {
  Ended,       // the user declined; the application goes on
  Terminated,  // host.terminate() was called
};

// Leads the user through downloading and installing the camera plug-in: at most three modal
// alerts, then termination. `userAsked` is true for the user's download action, where declining
// only ends the prompts; false at start-up with the plug-in missing, where every way through
// ends in termination. Main thread; blocks until the last alert is answered.
InstallPromptsOutcome downloadAndInstallVirtualCamera(bool userAsked, InstallerHost& host);

// The user's download action: the prompts with userAsked = true.
InstallPromptsOutcome downloadOBSVirtualCamera(InstallerHost& host);

}  // namespace fw
