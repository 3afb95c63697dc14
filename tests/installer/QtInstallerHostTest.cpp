#include "installer/Localized.h"
#include "installer/QtInstallerHost.h"
#include "platform/foundation/SystemLog.h"
#include "platform/ui/Desktop.h"
#include "tests/platform/foundation/web/LocalHttpServer.h"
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

namespace fw {
namespace {

const QString kPackage = QStringLiteral(
    "https://github.com/kelvane/obs-mac-virtualcam/releases/download/v1.3.0/obs-mac-virtualcam-v1.3.0.pkg");

class FixedReleaseHost : public QtInstallerHost {
 public:
  using QtInstallerHost::QtInstallerHost;
  DiscoveryResult release;
  DiscoveryResult findMostRecentRelease() override { return release; }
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

class installer_QtHost : public ::testing::Test {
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

TEST_F(installer_QtHost, RealMessageBoxesThroughTheWholeSequence) {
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

TEST_F(installer_QtHost, EscapeAnswersTheSecondButton) {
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

// The release page is read on a worker while the event loop runs; a page that never answers
// shows why the user waits, and Cancel ends the wait as a failed read would.
TEST_F(installer_QtHost, WaitingForTheReleasePageShowsWhyAndCanBeCancelled) {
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
  enum Answer { None, CancelButton, EscapeKey };
  struct Case {
    const char* route;
    Answer cancel;
    DiscoveryResult expected;
  };
  const Case cases[] = {
      {"/silent", CancelButton, {}},
      {"/silent", EscapeKey, {}},
      {"/releases", None, {kPackage, QStringLiteral("1.3.0")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.route << " " << c.cancel);
    auto host = std::make_unique<PageHost>(std::function<void()>(), opener());
    host->page = server.url(c.route);
    QString shown;
    int ticks = 0;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration answeredAfter{};
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      ++ticks;  // the event loop runs while the page is read
      if (!c.cancel || !shown.isEmpty()) return;
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* waiting = qobject_cast<QProgressDialog*>(w);
        if (!waiting || !waiting->isVisible() || server.hits(c.route) == 0) continue;
        QPushButton* cancel = waiting->findChild<QPushButton*>();
        if (cancel == nullptr) continue;
        shown = waiting->labelText();
        EXPECT_EQ(cancel->text(), localized("CANCEL_BUTTON"));
        answeredAfter = std::chrono::steady_clock::now() - start;
        if (c.cancel == CancelButton) {
          cancel->click();
        } else {
          QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
          QCoreApplication::sendEvent(waiting, &press);
        }
      }
    });
    poll.start(20);
    EXPECT_EQ(host->findMostRecentRelease(), c.expected);
    const auto returnedAfter = std::chrono::steady_clock::now() - start;
    // A cancelled read is stopped, not waited for to its end.
    host.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start - returnedAfter, 5s);
    if (c.cancel) {
      EXPECT_EQ(shown, "Looking for the camera plug-in...");
      EXPECT_GT(ticks, 0);
      // Far below the read's own time-out (30 s) and the page's delay.
      EXPECT_LT(returnedAfter, 15s) << "answered after " << answeredAfter.count() / 1'000'000 << " ms, "
                                    << ticks << " ticks, " << server.hits(c.route) << " requests";
    }
  }
}

}  // namespace
}  // namespace fw
