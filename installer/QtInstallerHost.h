#pragma once

#include "installer/InstallPrompts.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QMessageBox;
class QPushButton;

namespace fw {

// The install prompts on the Qt desktop: QMessageBox alerts, the user's default handlers for
// addresses, the Downloads folder of the desktop. Main thread only.
class QtInstallerHost : public InstallerHost {
 public:
  // `terminate` ends the application the way its delegate does; it is called at most once per
  // run of the prompts. `parent`, when given, is the window the alerts belong to and the one
  // brought back to the front; it is not owned and may go away meanwhile.
  explicit QtInstallerHost(std::function<void()> terminate, QWidget* parent = nullptr);

  // Shows a busy cursor while the release page is read.
  DiscoveryResult findMostRecentRelease() override;
  long runModal(const Alert& alert) override;
  void openURL(const QUrl& url) override;
  void pause(std::chrono::microseconds duration) override;
  void activateApplication() override;
  void terminate() override;
  std::optional<QString> downloadsDirectory() override;

  // Sets `box` up as runModal shows it, without running it. Returns its buttons in the order
  // of the alert's list.
  static QList<QPushButton*> configure(QMessageBox& box, const Alert& alert);

 private:
  std::function<void()> terminate_;
  QPointer<QWidget> parent_;
};

}  // namespace fw
