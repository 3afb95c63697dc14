#pragma once

#include "installer/InstallPrompts.h"
#include "platform/ui/Desktop.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <thread>

namespace fw {

// The install prompts on the Qt desktop: QMessageBox alerts, addresses opened through the
// given opener (the desktop's default handlers in the application), the Downloads folder of the
// desktop. Main thread only.
class QtInstallerHost : public InstallerHost {
 public:
  // `terminate` ends the application the way its delegate does; it is called at most once per
  // run of the prompts. `parent`, when given, is the window the alerts belong to and the one
  // brought back to the front; it is not owned and may go away meanwhile.
  QtInstallerHost(std::function<void()> terminate, URLOpener openURL, QWidget* parent = nullptr);
  // Waits for a page read that was cancelled to end (about a second at most).
  ~QtInstallerHost() override;

  // Reads and scans the release page on a worker thread while the event loop runs; unless the
  // read ends first, a small window says what is going on ("LOOKING_FOR_PLUGIN_MESSAGE") with a
  // Cancel button; Cancel, Escape and closing the window each end the wait as a failed read
  // would (the empty result). Blocks its caller until then.
  Expected<DiscoveryResult> findMostRecentRelease() override;
  long runModal(const Alert& alert) override;
  void openURL(const QUrl& url) override;
  void pause(std::chrono::microseconds duration) override;
  void activateApplication() override;
  void terminate() override;
  std::optional<QString> downloadsDirectory() override;

 private:
  std::function<void()> terminate_;
  URLOpener openURL_;
  QPointer<QWidget> parent_;
  // The release page read of the last findMostRecentRelease(); stopped and joined when replaced.
  std::jthread reader_;
};

}  // namespace fw
