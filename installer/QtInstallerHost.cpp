#include "installer/QtInstallerHost.h"

#include "installer/Localized.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <limits>
#include <memory>

#include <unistd.h>

namespace fw {

namespace {

constexpr std::chrono::milliseconds kWaitingWindowDelay{250};

// Sets `box` up to show `alert`. Returns its buttons in the order of the alert's list.
QList<QPushButton*> configure(QMessageBox& box, const Alert& alert) {
  box.setWindowTitle(QGuiApplication::applicationDisplayName());
  box.setIcon(alert.style == AlertStyle::Warning ? QMessageBox::Warning : QMessageBox::Information);
  // The texts carry names taken from a web page: never let them be read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(alert.messageText);
  box.setInformativeText(alert.informativeText);
  // setTextFormat() does not reach the informative text's label, which QMessageBox makes on
  // demand; set it there too.
  if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    informative->setTextFormat(Qt::PlainText);
  QList<QPushButton*> buttons;
  for (qsizetype i = 0; i < alert.buttons.size(); ++i) {
    // The first button accepts and is the default, the second declines and answers Escape;
    // the desktop's button order places them on screen.
    const QMessageBox::ButtonRole role = i == 0   ? QMessageBox::AcceptRole
                                         : i == 1 ? QMessageBox::RejectRole
                                                  : QMessageBox::ActionRole;
    QPushButton* button = box.addButton(alert.buttons[i], role);
    if (i == 0) box.setDefaultButton(button);
    if (i == 1) box.setEscapeButton(button);
    buttons << button;
  }
  return buttons;
}

}  // namespace

QtInstallerHost::QtInstallerHost(std::function<void()> terminate, URLOpener openURL, QWidget* parent)
    : terminate_(std::move(terminate)), openURL_(std::move(openURL)), parent_(parent) {}

long QtInstallerHost::runModal(const Alert& alert) {
  QMessageBox box(parent_.data());
  const QList<QPushButton*> buttons = configure(box, alert);
  box.exec();
  // By position in the alert's list; QMessageBox::buttons() follows the screen layout instead.
  const qsizetype index = buttons.indexOf(qobject_cast<QPushButton*>(box.clickedButton()));
  if (index < 0) return 0;
  return kAlertFirstButtonReturn + static_cast<long>(index);
}

QtInstallerHost::~QtInstallerHost() = default;

Expected<DiscoveryResult> QtInstallerHost::findMostRecentRelease() {
  // Shared with the worker. `result` is written on the worker before it posts its end; every
  // other member is touched on this thread only.
  struct Read {
    Expected<DiscoveryResult> result = DiscoveryResult{};
    bool finished = false;
    QEventLoop* loop = nullptr;
  };
  const auto read = std::make_shared<Read>();
  QEventLoop loop;
  read->loop = &loop;

  QProgressDialog waiting(parent_.data());
  waiting.setWindowTitle(QGuiApplication::applicationDisplayName());
  waiting.setLabelText(localized(QStringLiteral("LOOKING_FOR_PLUGIN_MESSAGE")));
  waiting.setCancelButtonText(localized(QStringLiteral("CANCEL_BUTTON")));
  waiting.setRange(0, 0);  // no measure of progress: a busy bar
  waiting.setWindowModality(Qt::ApplicationModal);
  waiting.setAutoClose(false);
  waiting.setAutoReset(false);
  // Shown by the timer below, not by the dialog's own guess.
  waiting.setMinimumDuration(std::numeric_limits<int>::max());
  // A quick read is over before the window would only flash.
  QTimer::singleShot(kWaitingWindowDelay, &waiting, [&waiting] { waiting.show(); });
  // Cancel, and Escape through the dialog's Cancel shortcut, say canceled(). The shortcut only
  // answers while the window is the active one: an Escape that comes sooner (the window is up,
  // its activation not through yet) reaches QDialog's own key handling, which rejects the
  // dialog and hides it without canceled(). So any end of the window ends the wait.
  QObject::connect(&waiting, &QProgressDialog::canceled, &loop, &QEventLoop::quit);
  QObject::connect(&waiting, &QDialog::finished, &loop, &QEventLoop::quit);

  reader_ = std::jthread([read, address = releasePageAddress()](const std::stop_token& stop) {
    Expected<DiscoveryResult> found = getOBSVirtCamMostRecentURLandVersion(address, WebFetchLimits{}, stop);
    if (stop.stop_requested()) return;
    read->result = std::move(found);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [read] {
          read->finished = true;
          if (read->loop) read->loop->quit();
        },
        Qt::QueuedConnection);
  });
  // Ends when the worker is done, when the window is cancelled, rejected or closed, and when
  // the application quits.
  loop.exec();
  read->loop = nullptr;
  if (read->finished) return read->result;
  reader_.request_stop();
  return Error{"the search for the camera plug-in was cancelled"};
}

void QtInstallerHost::openURL(const QUrl& url) {
  if (openURL_) openURL_(url);
}

void QtInstallerHost::pause(std::chrono::microseconds duration) {
  ::usleep(static_cast<useconds_t>(duration.count()));
}

void QtInstallerHost::activateApplication() {
  QList<QWidget*> windows;
  if (parent_) {
    windows << parent_->window();
  } else {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) windows << w;
  }
  for (QWidget* w : windows) {
    w->raise();
    w->activateWindow();
  }
}

void QtInstallerHost::terminate() {
  if (terminate_) terminate_();
}

std::optional<QString> QtInstallerHost::downloadsDirectory() { return fw::downloadsDirectory(); }

}  // namespace fw
