/*
 * Drives the help text field, the window that holds it and the functions that open information
 * addresses. Addresses go to an opener the test passes in, so OpenedURLs records what would have
 * reached the browser and the checks read its list afterwards. The link test asks linkPosition for
 * a point and then sends a mouse click there. The last test runs the application's event loop to
 * see which closing window ends it.
 */
#include "app/help/HelpWindow.h"

#include "platform/foundation/Info.h"
#include "platform/foundation/SystemLog.h"
#include "platform/ui/Desktop.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <gtest/gtest.h>

// GoogleTest finds PrintTo through the namespace of the argument's type, so these overloads stand
// in the global one beside the Qt types. Inside fw they would not be found and a failed comparison
// would not print readable text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QUrl& u, std::ostream* os) { *os << u.toString().toStdString(); }

namespace fw {
namespace {

using namespace std::chrono_literals;

// Catches what would open in the browser.
struct OpenedURLs {
  // The returned function keeps a pointer to this object, so the object must stay where it is and
  // outlive whatever holds the opener.
  URLOpener opener() {
    return [this](const QUrl& url) { urls << url; };
  }
  QList<QUrl> urls;
};

// Where in the field the link to `href` is drawn, in viewport coordinates.
std::optional<QPoint> linkPosition(HelpWindowTextFieild& field, const QString& href) {
  // A link is a character format, so the search goes through the text fragments of the blocks and
  // stops at the first with this href. It moves the field's cursor and may scroll, so the returned
  // point holds only until the field scrolls again.
  for (QTextBlock block = field.document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (fragment.charFormat().anchorHref() != href) continue;
      QTextCursor cursor(field.document());
      // Aims at the middle of the link so that a click lands on its text: a fragment at position
      // 40 with 10 characters gives 45.
      cursor.setPosition(fragment.position() + fragment.length() / 2);
      field.setTextCursor(cursor);
      // Scrolling has to come before cursorRect, whose result depends on the scroll position.
      field.ensureCursorVisible();
      return field.cursorRect(cursor).center();
    }
  }
  // Callers assert on the result before they click, so a link missing from the text fails there.
  return std::nullopt;
}

class HelpWindowTest : public ::testing::Test {
 protected:
  test::IsolatedEnvironment env;
};

TEST_F(HelpWindowTest, WelcomeTextComesFromTheResourceFolder) {
  ASSERT_FALSE(Info::main().resourceDir().isEmpty());
  HelpWindowTextFieild field({}, HelpWindowTextFieild::defaultWelcomePath());
  EXPECT_TRUE(field.hasWelcomeText());
  const QString text = field.toPlainText();
  EXPECT_TRUE(text.startsWith("Welcome to Framewell")) << text.left(80).toStdString();
  for (const char* mention :
       {"framewell-publish", "frame-sharing.md", "framewell-camera", "v4l2loopback", "PipeWire"}) {
    EXPECT_TRUE(text.contains(QLatin1String(mention))) << mention;
  }
  // Styled, not shown as markup.
  EXPECT_FALSE(text.contains("<h1>"));
}

TEST_F(HelpWindowTest, MissingWelcomeTextIsReportedInTheFieldAndTheLog) {
  test::TempDir dir;
  const QString missing = dir.filePath("Welcome.html");
  test::LogCapture log;
  HelpWindowTextFieild field({}, missing);
  EXPECT_FALSE(field.hasWelcomeText());
  EXPECT_TRUE(field.toPlainText().contains(missing));
  // An assertion that stops the test, because the next line indexes the list.
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_TRUE(log.lines()[0].contains(missing));

  // A folder where the file should be: unreadable as text, same report.
  QDir().mkpath(missing);
  HelpWindowTextFieild folder({}, missing);
  EXPECT_FALSE(folder.hasWelcomeText());
  // The same capture still holds the first report, so one more makes two.
  EXPECT_EQ(log.lines().size(), 2);
}

TEST_F(HelpWindowTest, EveryShowHelpMakesANewWindowAndReleasesTheEarlierOne) {
  std::unique_ptr<HelpWindowController> helpWindowController;
  HelpWindowController& first = showHelp(helpWindowController, {});
  EXPECT_EQ(&first, helpWindowController.get());
  // The next showHelp destroys the controller that `first` refers to. The QPointer becomes null at
  // that moment and can still be asked afterwards.
  QPointer<HelpWindowController> firstGuard(&first);
  ASSERT_TRUE(test::waitUntil([&] { return firstGuard && firstGuard->isVisible(); }, 5s));
  EXPECT_EQ(first.parentWidget(), nullptr);
  EXPECT_EQ(first.windowTitle(), "Framewell Help");

  HelpWindowController& second = showHelp(helpWindowController, {});
  // No wait comes before this check, so the earlier controller has to be gone when showHelp
  // returns, not after some later event.
  EXPECT_TRUE(firstGuard.isNull());
  EXPECT_EQ(&second, helpWindowController.get());
  ASSERT_TRUE(test::waitUntil([&] { return second.isVisible(); }, 5s));
  EXPECT_TRUE(second.textField()->hasWelcomeText());
}

TEST_F(HelpWindowTest, LinksOpenInTheBrowserAndPlacesInTheTextScroll) {
  OpenedURLs opened;
  std::unique_ptr<HelpWindowController> help;
  showHelp(help, opened.opener());
  // The window is kept small so that the text is taller than the viewport; otherwise the link to a
  // heading would have nothing to scroll.
  help->resize(400, 300);
  HelpWindowTextFieild& field = *help->textField();
  ASSERT_TRUE(test::waitUntil([&] { return field.isVisible(); }, 5s));

  const QString outside = learnMoreURL().toString();
  std::optional<QPoint> at = linkPosition(field, outside);
  ASSERT_TRUE(at);
  // The click goes to the viewport, not the field, because linkPosition answers in viewport
  // coordinates.
  QTest::mouseClick(field.viewport(), Qt::LeftButton, {}, *at);
  ASSERT_EQ(opened.urls.size(), 1);
  EXPECT_EQ(opened.urls[0], learnMoreURL());

  // A link to a heading of the same text scrolls there and opens nothing.
  field.verticalScrollBar()->setValue(0);
  at = linkPosition(field, "#trouble");
  ASSERT_TRUE(at);
  // Read after linkPosition, which may have scrolled by itself; that movement must not count as
  // the link's.
  const int before = field.verticalScrollBar()->value();
  // Far enough from the first click not to count as a double click.
  QTest::mouseClick(field.viewport(), Qt::LeftButton, {}, *at, QApplication::doubleClickInterval() + 100);
  // The list still holds the one address from the first click.
  EXPECT_EQ(opened.urls.size(), 1);
  EXPECT_GT(field.verticalScrollBar()->value(), before);
}

TEST_F(HelpWindowTest, InformationLinksOpenTheirAddresses) {
  OpenedURLs opened;
  showCompatibleCameras(Info::main(), opened.opener());
  tessalyLearnMore(opened.opener());
  ASSERT_EQ(opened.urls.size(), 2);
  // The dereference requires the application's own information table to carry this key.
  EXPECT_EQ(opened.urls[0], QUrl(*Info::main().value(Info::kCompatibleCamerasURLKey)));
  EXPECT_EQ(opened.urls[1], learnMoreURL());
  EXPECT_EQ(learnMoreURL().scheme(), "https");

  struct Case {
    const char* line;  // the CompatibleCamerasURL line of an information table, or none
    QUrl opened;       // empty: nothing opens
  };
  // The query part has to survive. Nothing opens for a missing or empty setting, for
  // "cameras.html", which has no scheme, or for a host with a space in it.
  const Case cases[] = {
      {"CompatibleCamerasURL=\"https://example.org/cameras?list=all\"",
       QUrl("https://example.org/cameras?list=all")},
      {nullptr, QUrl()},
      {"CompatibleCamerasURL=\"\"", QUrl()},
      {"CompatibleCamerasURL=\"cameras.html\"", QUrl()},
      {"CompatibleCamerasURL=\"http://exa mple.org/\"", QUrl()},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line ? c.line : "no setting");
    QFile file(dir.filePath("Info.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[Info]\nCFBundleVersion=1.0.0\n");
    // A null line leaves the key out altogether, a different case from a key with an empty value.
    if (c.line) file.write(QByteArray(c.line) + "\n");
    // Closing writes the buffered text out before Info reads the file by its name.
    file.close();
    // The recorder adds to its list on each call, so the addresses of the case before must go.
    opened.urls.clear();
    showCompatibleCameras(Info::fromFile(file.fileName()), opened.opener());
    if (c.opened.isEmpty()) {
      EXPECT_TRUE(opened.urls.isEmpty());
    } else {
      ASSERT_EQ(opened.urls.size(), 1);
      EXPECT_EQ(opened.urls[0], c.opened);
    }
  }
}

TEST_F(HelpWindowTest, ClosingTheMainWindowWhileHelpIsOpenKeepsTheApplicationRunning) {
  // The event loop below ends by itself only while this setting is on.
  ASSERT_TRUE(QApplication::quitOnLastWindowClosed());
  QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
  QMainWindow main;
  main.setCentralWidget(new QWidget);
  main.show();
  std::unique_ptr<HelpWindowController> help;
  showHelp(help, {});
  ASSERT_TRUE(test::waitUntil([&] { return main.isVisible() && help->isVisible(); }, 5s));

  bool stillRunning = false;
  // Closing happens inside the event loop, where the application would quit.
  QTimer::singleShot(0, [&] {
    main.close();
    // The delay leaves time for a quit caused by main.close() to end the loop. In that case this
    // callback does not run before the checks and stillRunning stays false.
    QTimer::singleShot(100, [&] {
      stillRunning = lastClosed.isEmpty() && help->isVisible();
      help->close();
    });
  });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  // Exit code 2 turns a loop that would run forever into a failed check of the result. The timer
  // is local, so it cannot fire in a later test.
  QObject::connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(2); });
  watchdog.start(10000);
  // Closing the help window, the last one, ends the loop the way quitting the application does.
  const int result = QApplication::exec();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(stillRunning);
  EXPECT_EQ(lastClosed.size(), 1);
}

}  // namespace
}  // namespace fw
