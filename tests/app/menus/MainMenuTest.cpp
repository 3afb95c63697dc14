/*
 * Checks the main menu that installMainMenu builds on a window: where the entries stand, their
 * shortcuts, and what they call. The fixture hands over callbacks that count by name, and the
 * tests trigger the returned actions or press keys and then read the counts. Separate tests cover
 * entries without a callback, and the mirror entry tied either to a check box or to a pair of
 * callbacks.
 */
#include "app/menus/MainMenu.h"

#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

// Lets GoogleTest show the text of a QString when a comparison fails.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace fw {
namespace {

using namespace std::chrono_literals;

class MainMenuTest : public ::testing::Test {
 protected:
  // Counts the calls of each action.
  MainMenuActions counting() {
    // Leaves the mirror members unset; the tests of the mirror entry supply those themselves.
    MainMenuActions a;
    a.showHelp = [this] { ++calls["showHelp"]; };
    a.showCompatibleCameras = [this] { ++calls["showCompatibleCameras"]; };
    a.tessalyLearnMore = [this] { ++calls["tessalyLearnMore"]; };
    a.downloadOBSVirtualCamera = [this] { ++calls["downloadOBSVirtualCamera"]; };
    a.zoom = [this] { ++calls["zoom"]; };
    a.quit = [this] { ++calls["quit"]; };
    return a;
  }

  // Declared first so that the private environment is in place before the window is built and is
  // torn down after it.
  test::IsolatedEnvironment env;
  QMainWindow window;
  // Reading a name that was never counted inserts it with 0, so a missed call shows as 0 against
  // 1.
  std::map<std::string, int> calls;
};

// Looks at the direct entries of each top-level menu and returns the title with its "&" marker, or
// an empty string when no menu holds the action. The const_cast only satisfies contains(); the
// action is not changed.
QString menuOf(const MainMenu& m, const QAction* action) {
  for (QAction* top : m.menuBar->actions()) {
    if (top->menu() && top->menu()->actions().contains(const_cast<QAction*>(action))) return top->text();
  }
  return {};
}

TEST_F(MainMenuTest, EveryActionIsReachableWithItsShortcut) {
  const MainMenu m = installMainMenu(&window, counting());
  struct Row {
    QAction* action;
    QString menu;
    QString text;
    QKeySequence shortcut;
    const char* call;
  };
  // An empty key sequence means that the entry must have no shortcut. The rows name different
  // callbacks, so one trigger has to leave each count at exactly 1.
  const Row rows[] = {
      {m.installPlugin, "&File", "Install Camera Plug-in\u2026", {}, "downloadOBSVirtualCamera"},
      {m.quit, "&File", "&Quit", QKeySequence::Quit, "quit"},
      {m.zoom, "&Window", "&Zoom", {}, "zoom"},
      {m.showHelp, "&Help", "Framewell &Help", QKeySequence(Qt::Key_F1), "showHelp"},
      {m.compatibleCameras, "&Help", "&Compatible Cameras", {}, "showCompatibleCameras"},
      {m.learnMore, "&Help", "&Learn More", {}, "tessalyLearnMore"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    ASSERT_NE(row.action, nullptr);
    EXPECT_EQ(menuOf(m, row.action), row.menu);
    EXPECT_EQ(row.action->text(), row.text);
    EXPECT_EQ(row.action->shortcut(), row.shortcut);
    EXPECT_TRUE(row.action->isEnabled());
    row.action->trigger();
    EXPECT_EQ(calls[row.call], 1);
  }
  // QKeySequence::Quit depends on the platform and can be empty, so Ctrl+Q is also checked by
  // itself.
  EXPECT_EQ(m.quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_EQ(menuOf(m, m.mirror), "&View");
  EXPECT_EQ(m.mirror->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_M));
  EXPECT_EQ(menuOf(m, m.closeWindow), "&File");
  EXPECT_EQ(menuOf(m, m.about), "&Help");
}

TEST_F(MainMenuTest, ShortcutsWorkFromTheKeyboard) {
  // The returned struct is dropped: the actions have to live on with the window for the key
  // presses below to reach them.
  installMainMenu(&window, counting());
  window.show();
  // With no window manager nothing activates a window that is shown: ask until ours is the
  // active window.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        // Shortcuts of a window answer only while it is active, so the request is repeated until
        // it takes effect.
        if (!window.isActiveWindow()) window.activateWindow();
        return window.isActiveWindow();
      },
      20s));
  QTest::keyClick(&window, Qt::Key_F1);
  QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(calls["showHelp"], 1);
  EXPECT_EQ(calls["quit"], 1);

  // Close Window closes whichever window is active.
  QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
  EXPECT_TRUE(test::waitUntil([&] { return !window.isVisible(); }, 5s));
}

TEST_F(MainMenuTest, MissingActionsAreDisabledAndQuitStillQuits) {
  const MainMenu m = installMainMenu(&window, MainMenuActions{});
  // A disabled QAction ignores trigger(), so the empty callbacks behind these entries are not
  // reached.
  for (QAction* a : {m.installPlugin, m.zoom, m.showHelp, m.compatibleCameras, m.learnMore, m.mirror}) {
    EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    a->trigger();  // must not crash
  }
  EXPECT_TRUE(m.quit->isEnabled());
  QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
  bool quitCalled = false;
  // Queued so that it runs inside exec(); a quit requested before the loop starts would have no
  // effect.
  QTimer::singleShot(0, [&] { m.quit->trigger(); });
  QTimer::singleShot(10000, [&] { QCoreApplication::exit(2); });
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quitCalled = true; });
  // An ordinary quit makes exec() return 0.
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(quitCalled);
}

TEST_F(MainMenuTest, MirrorWorksTheToolbarCheckbox) {
  QCheckBox box;
  box.setChecked(true);
  QSignalSpy clicked(&box, &QCheckBox::clicked);
  MainMenuActions actions = counting();
  actions.mirrorEnable = &box;
  const MainMenu m = installMainMenu(&window, actions);
  ASSERT_TRUE(m.mirror->isEnabled());
  EXPECT_TRUE(m.mirror->isCheckable());
  EXPECT_TRUE(m.mirror->isChecked());

  // The entry has to act on the box as a user's click does, so the box flips from checked to
  // unchecked and emits clicked once.
  m.mirror->trigger();
  EXPECT_FALSE(box.isChecked());
  EXPECT_FALSE(m.mirror->isChecked());
  EXPECT_EQ(clicked.count(), 1);
  // The box changed elsewhere (the stored preference at start-up): the entry follows.
  box.setChecked(true);
  EXPECT_TRUE(m.mirror->isChecked());
  // setChecked() emits toggled but not clicked, so the count stays at 1 while the entry still
  // follows.
  EXPECT_EQ(clicked.count(), 1);
}

TEST_F(MainMenuTest, MirrorWithoutCheckboxCallsBackWithTheNewState) {
  bool mirrored = false;
  std::vector<bool> changes;
  MainMenuActions actions;
  actions.isMirrored = [&] { return mirrored; };
  // Records the new state but leaves `mirrored` alone, so isMirrored goes on answering false after
  // the entry was switched on.
  actions.mirrorChanged = [&](bool on) { changes.push_back(on); };
  const MainMenu m = installMainMenu(&window, actions);
  EXPECT_FALSE(m.mirror->isChecked());
  m.mirror->trigger();
  EXPECT_EQ(changes, std::vector<bool>{true});
  // Whatever changed the state meanwhile shows when the menu opens.
  mirrored = false;
  // Same search as menuOf, but the menu itself is needed here to send its signal.
  QMenu* view = nullptr;
  for (QAction* top : m.menuBar->actions()) {
    if (top->menu() && top->menu()->actions().contains(m.mirror)) view = top->menu();
  }
  ASSERT_NE(view, nullptr);
  // Sent by hand so that the entry is refreshed without a menu opening on the screen. The state is
  // read again through isMirrored, and the entry must show unticked although its last change
  // reported true.
  emit view->aboutToShow();
  EXPECT_FALSE(m.mirror->isChecked());
}

}  // namespace
}  // namespace fw
