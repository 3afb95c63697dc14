#include "installer/Localized.h"
#include "installer/QtInstallerHost.h"
#include "platform/foundation/SystemLog.h"
#include "platform/ui/Desktop.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

namespace fw {
namespace {

const QString kPackage = QStringLiteral(
    "https://github.com/kelvane/obs-mac-virtualcam/releases/download/v1.3.0/obs-mac-virtualcam-v1.3.0.pkg");

class FixedReleaseHost : public QtInstallerHost {
 public:
  using QtInstallerHost::QtInstallerHost;
  DiscoveryResult release;
  Expected<DiscoveryResult> findMostRecentRelease() override { return release; }
  std::optional<QString> releasePageAddress() override {
    return QStringLiteral("https://example.org/releases");
  }
};

struct SeenBox {
  QString text;
  QString informativeText;
  QMessageBox::Icon icon;
  QStringList buttons;  // as laid out
  QString defaultButton;
  QString escapeButton;
  Qt::TextFormat format;
  Qt::TextFormat informativeFormat;
};

// Answers each modal message box as it appears: a button title to click, or "<Escape>".
class Answerer {
 public:
  explicit Answerer(QStringList script) : script_(std::move(script)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start(20);
  }
  std::vector<SeenBox> seen;

 private:
  void poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible() || box == last_) return;
    last_ = box;
    const auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel");
    SeenBox s{box->text(),
              box->informativeText(),
              box->icon(),
              {},
              {},
              {},
              box->textFormat(),
              informative ? informative->textFormat() : Qt::RichText};
    for (QAbstractButton* b : box->buttons()) s.buttons << b->text();
    if (box->defaultButton()) s.defaultButton = box->defaultButton()->text();
    if (box->escapeButton()) s.escapeButton = box->escapeButton()->text();
    seen.push_back(s);
    const QString answer = script_.isEmpty() ? s.buttons.value(0) : script_.takeFirst();
    if (answer == "<Escape>") {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(box, &press);
      return;
    }
    for (QAbstractButton* b : box->buttons())
      if (b->text() == answer) return b->click();
    ADD_FAILURE() << "no button " << answer.toStdString();
    box->buttons().value(0)->click();
  }
  QStringList script_;
  QTimer timer_;
  QPointer<QMessageBox> last_;
};

class InstallerQtHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(installTranslations(QStringLiteral(FRAMEWELL_BUILD_DATADIR "/translations")) ||
                localized("QUIT_BUTTON") != "QUIT_BUTTON");
  }
  // Records what is opened; given the package's address, saves it in `downloads` as a browser
  // does.
  URLOpener opener(const QString& downloads = {}) {
    return [this, downloads](const QUrl& url) {
      opened << url;
      if (downloads.isEmpty() || url.isLocalFile()) return;
      QFile saved(downloads + "/" + url.fileName());
      if (saved.open(QIODevice::WriteOnly)) saved.write("package");
    };
  }
  test::IsolatedEnvironment env;
  QList<QUrl> opened;
};

TEST_F(InstallerQtHost, RealMessageBoxesThroughTheWholeSequence) {
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  ASSERT_TRUE(downloads.startsWith(env.homeDir()));
  ASSERT_TRUE(QDir().mkpath(downloads));
  int terminations = 0;
  FixedReleaseHost host([&] { ++terminations; }, opener(downloads));
  host.release = {kPackage, QStringLiteral("1.3.0")};
  Answerer answerer({"Download", "Continue", "Quit"});
  EXPECT_EQ(downloadAndInstallVirtualCamera(true, host), InstallPromptsOutcome::Terminated);
  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(opened, QList<QUrl>({QUrl(kPackage), QUrl::fromLocalFile(QDir(downloads).canonicalPath() +
                                                                     "/obs-mac-virtualcam-v1.3.0.pkg")}));

  ASSERT_EQ(answerer.seen.size(), 3u);
  const SeenBox& first = answerer.seen[0];
  EXPECT_EQ(first.icon, QMessageBox::Warning);
  EXPECT_EQ(first.text, localized("DOWNLOAD_ALERT_1_MESSAGE"));
  EXPECT_TRUE(first.informativeText.contains("1.3.0"));
  EXPECT_EQ(QSet<QString>(first.buttons.begin(), first.buttons.end()), QSet<QString>({"Download", "Cancel"}));
  EXPECT_EQ(first.defaultButton, "Download");
  EXPECT_EQ(first.escapeButton, "Cancel");
  // Texts carry names from a web page: never markup.
  EXPECT_EQ(first.format, Qt::PlainText);
  EXPECT_EQ(first.informativeFormat, Qt::PlainText);
  const SeenBox& second = answerer.seen[1];
  EXPECT_EQ(second.icon, QMessageBox::Information);
  EXPECT_TRUE(second.text.contains("obs-mac-virtualcam-v1.3.0.pkg"));
  EXPECT_TRUE(second.informativeText.isEmpty());
  const SeenBox& third = answerer.seen[2];
  EXPECT_EQ(third.icon, QMessageBox::Information);
  EXPECT_EQ(third.buttons, QStringList({"Quit"}));
  EXPECT_EQ(third.informativeText, localized("DOWNLOAD_ALERT_3_INFO"));
}

TEST_F(InstallerQtHost, EscapeAnswersTheSecondButton) {
  for (const bool userAsked : {true, false}) {
    SCOPED_TRACE(userAsked);
    int terminations = 0;
    FixedReleaseHost host([&] { ++terminations; }, opener());
    Answerer answerer({"<Escape>"});
    const InstallPromptsOutcome outcome = downloadAndInstallVirtualCamera(userAsked, host);
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].escapeButton, userAsked ? "Cancel" : "Quit");
    EXPECT_EQ(outcome, userAsked ? InstallPromptsOutcome::Ended : InstallPromptsOutcome::Terminated);
    EXPECT_EQ(terminations, userAsked ? 0 : 1);
    EXPECT_TRUE(opened.isEmpty());
  }
}

// The waiting window's answer, given once the window is up: on its Show event, or on its
// activation for what only an active window takes.
enum class Answer { None, CancelButton, EscapeInActiveWindow, EscapeBeforeActive, CloseWindow };

std::ostream& operator<<(std::ostream& out, Answer answer) {
  constexpr const char* kNames[] = {"none", "Cancel button", "Escape in the active window",
                                    "Escape before the window is active", "closing the window"};
  return out << kNames[static_cast<int>(answer)];
}

class WaitingWindowAnswerer : public QObject {
 public:
  // `requested` tells whether the page's request has reached the server.
  WaitingWindowAnswerer(Answer answer, std::function<bool()> requested)
      : answer_(answer), requested_(std::move(requested)) {
    qApp->installEventFilter(this);
  }
  ~WaitingWindowAnswerer() override { qApp->removeEventFilter(this); }

  QString shownText;
  QString cancelText;
  std::optional<std::chrono::steady_clock::time_point> answeredAt;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* waiting = qobject_cast<QProgressDialog*>(object);
    if (waiting == nullptr || answer_ == Answer::None || due_) return false;
    const QEvent::Type due = answer_ == Answer::EscapeInActiveWindow ? QEvent::WindowActivate : QEvent::Show;
    if (event->type() != due) return false;
    due_ = true;
    // After the show (or the activation) has been handled, not inside it.
    QMetaObject::invokeMethod(
        this, [this, window = QPointer<QProgressDialog>(waiting)] { answer(window); }, Qt::QueuedConnection);
    return false;
  }

 private:
  void answer(QProgressDialog* waiting) {
    if (waiting == nullptr) return;
    shownText = waiting->labelText();
    QPushButton* cancel = waiting->findChild<QPushButton*>();
    if (cancel != nullptr) cancelText = cancel->text();
    // The read under way, so that it is a read in progress that the answer stops.
    EXPECT_TRUE(test::waitUntil(requested_, std::chrono::seconds(10)));
    answeredAt = std::chrono::steady_clock::now();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    switch (answer_) {
      case Answer::None:
        return;
      case Answer::CancelButton:
        ASSERT_NE(cancel, nullptr);
        cancel->click();
        return;
      case Answer::EscapeInActiveWindow:
        // Through the application, as a key of the keyboard goes: the Cancel shortcut takes it.
        EXPECT_EQ(QApplication::activeWindow(), waiting);
        QCoreApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : waiting,
                                    &escape);
        return;
      case Answer::EscapeBeforeActive:
        // Straight to the window's own key handling, where a key goes while the shortcut does
        // not answer yet (the window is up, its activation not through).
        static_cast<QObject*>(waiting)->event(&escape);
        return;
      case Answer::CloseWindow:
        waiting->close();  // as the window's close button does
        return;
    }
  }

  Answer answer_;
  std::function<bool()> requested_;
  bool due_ = false;
};

// The release page is read on a worker while the event loop runs; a page that never answers
// shows why the user waits, and every way of dismissing that window ends the wait at once, as a
// failed read would.
TEST_F(InstallerQtHost, WaitingForTheReleasePageShowsWhyAndCanBeCancelled) {
  using namespace std::chrono_literals;
  test::LogCapture log;  // the scan's lines
  test::LocalHttpServer server;
  server.route("/silent", test::LocalHttpServer::Response::silent());
  server.route("/releases", 200,
               "<a href=\"/kelvane/obs-mac-virtualcam/releases/download/v1.3.0/"
               "obs-mac-virtualcam-v1.3.0.pkg\">");
  struct PageHost : QtInstallerHost {
    using QtInstallerHost::QtInstallerHost;
    QString page;
    std::optional<QString> releasePageAddress() override { return page; }
  };
  const struct {
    const char* route;
    Answer answer;
    std::optional<DiscoveryResult> expected;  // nothing: the search was cancelled
  } cases[] = {
      {"/silent", Answer::CancelButton, std::nullopt},
      {"/silent", Answer::EscapeInActiveWindow, std::nullopt},
      {"/silent", Answer::EscapeBeforeActive, std::nullopt},
      {"/silent", Answer::CloseWindow, std::nullopt},
      {"/releases", Answer::None, DiscoveryResult{kPackage, QStringLiteral("1.3.0")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.route << ", " << c.answer);
    auto host = std::make_unique<PageHost>(std::function<void()>(), opener());
    host->page = server.url(c.route);
    WaitingWindowAnswerer answerer(c.answer, [&] { return server.hits(c.route) > 0; });
    const Expected<DiscoveryResult> found = host->findMostRecentRelease();
    if (c.expected) {
      ASSERT_TRUE(found) << found.error().message;
      EXPECT_EQ(*found, *c.expected);
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().message, "the search for the camera plug-in was cancelled");
    }
    const auto returned = std::chrono::steady_clock::now();
    // A cancelled read is stopped, not waited for to its end.
    host.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - returned, 5s);
    if (c.answer == Answer::None) continue;
    EXPECT_EQ(answerer.shownText, "Looking for the camera plug-in...");
    EXPECT_EQ(answerer.cancelText, localized("CANCEL_BUTTON"));
    ASSERT_TRUE(answerer.answeredAt.has_value()) << "the waiting window never came up";
    // The silent page would hold the read to its own time-out (30 s).
    EXPECT_LT(returned - *answerer.answeredAt, 10s);
  }
}

}  // namespace
}  // namespace fw
