#include "app/toolbar/Toolbar.h"

#include "platform/foundation/Preferences.h"
#include "platform/foundation/SystemLog.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

// Lets GoogleTest show the text of a QString when a comparison fails.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace fw {
namespace {

using namespace std::chrono_literals;

// A main window as the application builds it: its three controls, the delegate, the toolbar.
QComboBox* makePopUp(QWidget* parent) {
  // The parent owns the pop-up, so nothing here deletes it.
  auto* popUp = new QComboBox(parent);
  popUp->addItems({QStringLiteral("Main - Player"), QStringLiteral("Camera - Studio")});
  popUp->resize(300, 26);
  return popUp;
}

// The order of the members matters: the window comes first as parent of the controls, and the
// delegate needs the controls. The raw pointers refer to widgets that are not deleted here.
struct Window {
  Window() {
    window.setCentralWidget(new QWidget);
    // Done in the constructor's body, once all members exist, because it needs both the window and
    // the delegate.
    toolbar = installToolbar(&window, delegate);
  }
  QMainWindow window;
  QComboBox* popUp = makePopUp(&window);
  QLabel* status = new QLabel(QStringLiteral("1280 x 720 : 60 FPS"), &window);
  QCheckBox* mirror = new QCheckBox(&window);
  ToolbarDelegate delegate{popUp, status, mirror};
  Toolbar* toolbar = nullptr;

  void showAtWidth(int width) {
    window.resize(width, 300);
    window.show();
    toolbar->setFixedWidth(width);  // the window manager may not grant a small window
    // On failure this returns from the helper alone; the calling test goes on.
    ASSERT_TRUE(test::waitUntil([&] { return window.isVisible(); }, 5s));
    // Lets the pending layout run, so that callers can measure positions and widths right away.
    QApplication::processEvents();
  }
};

// Reads the identifiers from the items actually built, while itemIdentifiers() gives the toolbar's
// own list. Tests compare both to see that they agree.
QStringList identifiersOf(const Toolbar& toolbar) {
  QStringList ids;
  for (int i = 0; i < toolbar.itemCount(); ++i) ids << toolbar.item(i)->itemIdentifier();
  return ids;
}

// Compares the full text and returns null when no entry has it, so a renamed entry shows up at the
// caller.
QAction* actionNamed(QMenu& menu, const QString& text) {
  for (QAction* a : menu.actions()) {
    if (a->text() == text) return a;
  }
  return nullptr;
}

class ToolbarTest : public ::testing::Test {
 protected:
  // The toolbar keeps its order in the preferences, so a private environment is what lets a test
  // start from the default items.
  test::IsolatedEnvironment env;
};

TEST_F(ToolbarTest, ShowsDefaultItemsSizedAndFlexibleSpacesTakeTheRest) {
  Window w;
  w.showAtWidth(1000);
  // The default list fixes the indices used below: 0 source, 1 flexible space, 2 status, 3
  // flexible space, 4 fixed spacer, 5 mirror.
  EXPECT_EQ(w.toolbar->itemIdentifiers(), w.delegate.toolbarDefaultItemIdentifiers());
  EXPECT_EQ(identifiersOf(*w.toolbar), w.delegate.toolbarDefaultItemIdentifiers());
  ASSERT_TRUE(test::waitUntil([&] { return w.popUp->isVisible() && w.mirror->isVisible(); }, 5s));

  // The pop-up reaches its maximum and no further; the mirror checkbox is 60 x 18.
  EXPECT_EQ(w.popUp->width(), 300);
  EXPECT_EQ(w.popUp->height(), 26);
  // The mirror item is 60 x 18; the bare check box sits centred in it, over its caption.
  EXPECT_EQ(w.mirror->height(), 18);
  QLabel* mirrorCaption = w.toolbar->itemCaption(5);
  ASSERT_NE(mirrorCaption, nullptr);
  EXPECT_EQ(mirrorCaption->text(), "Mirror");
  EXPECT_TRUE(mirrorCaption->isVisible());
  EXPECT_GE(mirrorCaption->width(), 60);
  // Centres are whole pixels, so an odd and an even width can differ by one.
  EXPECT_LE(std::abs(w.mirror->geometry().center().x() - mirrorCaption->geometry().center().x()), 1);
  EXPECT_GT(mirrorCaption->y(), w.mirror->geometry().bottom());
  EXPECT_EQ(w.toolbar->itemCaption(0)->text(), "Source");
  // Clicking the label works the check box, with its own signal.
  QSignalSpy clicked(w.mirror, &QCheckBox::clicked);
  const bool was = w.mirror->isChecked();
  QTest::mouseClick(mirrorCaption, Qt::LeftButton);
  EXPECT_EQ(w.mirror->isChecked(), !was);
  // The click on the caption has to count as a click on the box itself, not merely change its
  // state.
  EXPECT_EQ(clicked.count(), 1);
  QTest::mouseClick(w.toolbar->itemCaption(0), Qt::LeftButton);  // a pop-up's label does nothing
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_EQ(w.toolbar->itemCaption(1), nullptr);  // spaces have no label
  // A check box that says "Mirror" itself gets no second label.
  w.mirror->setText(QStringLiteral("&Mirror"));
  // Setting the same list again makes the toolbar decide anew which items get a caption. The "&"
  // in the box's text must not hide that it already says "Mirror".
  w.toolbar->setItemIdentifiers(w.toolbar->itemIdentifiers());
  EXPECT_EQ(w.toolbar->itemCaption(5), nullptr);
  EXPECT_NE(w.toolbar->itemCaption(2), nullptr);
  w.mirror->setText(QString());
  w.toolbar->setItemIdentifiers(w.toolbar->itemIdentifiers());
  // Fetched again because the caption was gone in between; the earlier pointer must not be used
  // any more.
  mirrorCaption = w.toolbar->itemCaption(5);
  ASSERT_NE(mirrorCaption, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return mirrorCaption->isVisible(); }, 5s));
  const QWidget* spacer = w.toolbar->item(4)->view();
  // The spacer's maximum, the pop-up's 300 less 120.
  EXPECT_EQ(spacer->width(), 180);
  const QWidget* flex1 = w.toolbar->item(1)->view();
  const QWidget* flex2 = w.toolbar->item(3)->view();
  EXPECT_GT(flex1->width(), 50);
  // The two spaces share what is left over, and an odd remainder gives one of them a pixel more:
  // 301 would split into 150 and 151.
  EXPECT_LE(std::abs(flex1->width() - flex2->width()), 1);
  // Left to right in the given order, the checkbox at the right end.
  EXPECT_LT(w.popUp->x(), w.status->x());
  EXPECT_LT(w.status->x(), spacer->x());
  EXPECT_LT(spacer->x(), w.mirror->x());
  EXPECT_GT(mirrorCaption->geometry().right(), 1000 - 30);
  EXPECT_FALSE(w.toolbar->overflowButton()->isVisible());
  EXPECT_TRUE(w.toolbar->overflowItems().empty());
  EXPECT_EQ(w.popUp->toolTip(), "Select a Syphon Server");

  // A control's own minimum width holds, and its neighbours make room for it.
  const QStringList shown = w.toolbar->itemIdentifiers();
  // A list without flexible spaces, so room for a wider status box has to come from its
  // neighbours. The spacer now has index 2.
  w.toolbar->setItemIdentifiers(
      {kServersMenuItemIdentifier, kStatusItemIdentifier, kFixedWidthItemIdentifier});
  spacer = w.toolbar->item(2)->view();
  w.status->setMinimumWidth(260);
  // The new minimum takes effect in a later layout pass, hence the wait instead of a direct check.
  EXPECT_TRUE(test::waitUntil([&] { return spacer->x() > w.status->geometry().right(); }, 2s));
  EXPECT_GE(w.status->width(), 260);
  EXPECT_GE(w.status->x(), w.popUp->geometry().right());
  w.status->setMinimumWidth(0);
  // Puts the default items back for the last part; the views fetched from the earlier lists are
  // not used after this.
  w.toolbar->setItemIdentifiers(shown);

  // The status box takes the width its text needs, also after the text changes.
  const int before = w.status->width();
  w.status->setText(QStringLiteral("OpenGL Error - the driver gave no 3.2 core context"));
  ASSERT_TRUE(test::waitUntil([&] { return w.status->width() > before; }, 5s));
  // sizeHint() is the width that the new text asks for.
  EXPECT_GE(w.status->width(), w.status->sizeHint().width());
}

TEST_F(ToolbarTest, NarrowWindowMovesItemsIntoOverflowMenuAsMenuForms) {
  Window w;
  w.showAtWidth(1000);
  // Items shrink towards their minimum before anything overflows.
  w.toolbar->setFixedWidth(560);
  const QWidget* spacer = w.toolbar->item(4)->view();
  ASSERT_TRUE(test::waitUntil([&] { return spacer->width() < 180; }, 5s));
  EXPECT_GE(spacer->width(), 60);
  EXPECT_TRUE(w.toolbar->overflowItems().empty());
  // The pop-up, further left, keeps its width the longest.
  w.toolbar->setFixedWidth(480);
  ASSERT_TRUE(test::waitUntil([&] { return w.popUp->width() < 300; }, 5s));
  EXPECT_GE(w.popUp->width(), 100);
  EXPECT_EQ(spacer->width(), 60);
  EXPECT_TRUE(w.toolbar->overflowItems().empty());

  // Short of room for all, the spacer goes first, and the mirror check box stays.
  w.toolbar->setFixedWidth(400);
  ASSERT_TRUE(test::waitUntil([&] { return spacer->isHidden(); }, 5s));
  EXPECT_TRUE(w.mirror->isVisible());
  EXPECT_TRUE(w.toolbar->overflowItems().empty());
  EXPECT_FALSE(w.toolbar->overflowButton()->isVisible());

  w.toolbar->setFixedWidth(90);
  ASSERT_TRUE(test::waitUntil([&] { return w.toolbar->overflowButton()->isVisible(); }, 5s));
  EXPECT_FALSE(w.popUp->isVisible());
  EXPECT_FALSE(w.mirror->isVisible());
  std::vector<QString> hidden;
  for (const ToolbarItem* item : w.toolbar->overflowItems()) hidden.push_back(item->itemIdentifier());
  // The spacer, which shows nothing, is left out rather than overflowed.
  EXPECT_EQ(hidden, (std::vector<QString>{kServersMenuItemIdentifier, kStatusItemIdentifier,
                                          kMirrorEnableIdentifier}));

  QMenu* menu = w.toolbar->overflowMenu();
  const QList<QAction*> entries = menu->actions();
  ASSERT_EQ(entries.size(), 3);  // the spacer has no menu form
  // The source item in menu form: titled with its label, opening the list of sources.
  EXPECT_EQ(entries[0]->text(), "Source");
  ASSERT_NE(entries[0]->menu(), nullptr);
  entries[0]->menu()->aboutToShow();
  ASSERT_EQ(entries[0]->menu()->actions().size(), 2);
  EXPECT_EQ(entries[0]->menu()->actions()[1]->text(), "Camera - Studio");
  QSignalSpy activated(w.popUp, &QComboBox::activated);
  entries[0]->menu()->actions()[1]->trigger();
  EXPECT_EQ(w.popUp->currentIndex(), 1);
  EXPECT_EQ(activated.count(), 1);
  EXPECT_EQ(entries[1]->text(), "1280 x 720 : 60 FPS");
  EXPECT_EQ(entries[2]->text(), "Mirror");
  ASSERT_TRUE(entries[2]->isCheckable());
  const bool before = w.mirror->isChecked();
  QSignalSpy clicked(w.mirror, &QCheckBox::clicked);
  entries[2]->trigger();
  EXPECT_EQ(w.mirror->isChecked(), !before);
  EXPECT_EQ(clicked.count(), 1);

  // Room again: everything back in the toolbar.
  w.toolbar->setFixedWidth(1000);
  ASSERT_TRUE(test::waitUntil([&] { return !w.toolbar->overflowButton()->isVisible(); }, 5s));
  EXPECT_TRUE(w.popUp->isVisible());
  EXPECT_TRUE(w.toolbar->overflowItems().empty());
}

TEST_F(ToolbarTest, CustomizedOrderIsRememberedAcrossRecreation) {
  // The order the steps below should reach, and that a toolbar made later should start with.
  const QStringList custom = {kMirrorEnableIdentifier, kServersMenuItemIdentifier, kStatusItemIdentifier,
                              kToolbarFlexibleSpaceItemIdentifier};
  {
    // Lives in a block of its own so that it is destroyed before the next Window is made; the
    // order can then pass on only through the preferences.
    Window w;
    w.showAtWidth(800);
    // Through the right-click menu: hide the spacer, move the checkbox to the front.
    auto menu = w.toolbar->createCustomizationMenu(QPoint(-100, -100));
    // The point used for this menu lies outside the toolbar, so no item is under it. "Space"
    // stands for the fixed-width item, whose own label is empty.
    QAction* spacer = actionNamed(*menu, "Space");
    ASSERT_NE(spacer, nullptr);
    ASSERT_TRUE(spacer->isChecked());
    spacer->trigger();
    // With the spacer hidden the list is source, flexible, status, flexible, mirror. Removing
    // index 1 leaves source, status, flexible, mirror.
    w.toolbar->removeItem(1);
    ASSERT_TRUE(test::waitUntil([&] { return w.mirror->isVisible(); }, 5s));
    // The mirror item is at index 3, so three moves to the left bring it to index 0.
    for (int i = 0; i < 3; ++i) {
      // The menu acts on the item under the given point. The box moves on each pass, so its centre
      // is worked out afresh in toolbar coordinates.
      auto m = w.toolbar->createCustomizationMenu(w.mirror->mapTo(w.toolbar, w.mirror->rect().center()));
      QAction* left = actionNamed(*m, "Move Mirror Left");
      ASSERT_NE(left, nullptr);
      left->trigger();
      // Lays the items out again before the next pass asks where the box is.
      QApplication::processEvents();
    }
    EXPECT_EQ(w.toolbar->itemIdentifiers(), custom);
    EXPECT_EQ(identifiersOf(*w.toolbar), custom);
  }
  {
    Window again;
    // Checked before the window is shown: the stored order applies from the moment the toolbar is
    // installed.
    EXPECT_EQ(again.toolbar->itemIdentifiers(), custom);
    EXPECT_TRUE(again.toolbar->showsItemLabels());
    again.showAtWidth(800);
    // Taken while the labels are still shown, for comparison with the height without them.
    const int tall = again.toolbar->sizeHint().height();
    auto menu = again.toolbar->createCustomizationMenu(QPoint(-100, -100));
    actionNamed(*menu, "Show Item Labels")->trigger();
    EXPECT_FALSE(again.toolbar->itemCaption(0)->isVisible());
    EXPECT_LT(again.toolbar->sizeHint().height(), tall);
    again.toolbar->restoreDefaultItems();
  }
  Window restored;
  EXPECT_EQ(restored.toolbar->itemIdentifiers(), restored.delegate.toolbarDefaultItemIdentifiers());
  // Restoring the default items does not touch the choice about labels, which stays off.
  EXPECT_FALSE(restored.toolbar->showsItemLabels());
}

TEST_F(ToolbarTest, StoredConfigurationIsCheckedBeforeUse) {
  struct Case {
    QVariant stored;
    QStringList shown;
    QStringList logged;
  };
  // A stored list may be text joined with commas or a string list. A repeated control is kept once
  // while flexible spaces may repeat, and an unknown name is logged and dropped. Of 5000 spaces
  // the first 32 remain.
  const Case cases[] = {
      // An empty toolbar is a choice too.
      {QString(), {}, {}},
      {QStringLiteral("MirrorEnableIdentifier,MirrorEnableIdentifier,ToolbarFlexibleSpaceItemIdentifier,"
                      "ToolbarFlexibleSpaceItemIdentifier"),
       {kMirrorEnableIdentifier, kToolbarFlexibleSpaceItemIdentifier, kToolbarFlexibleSpaceItemIdentifier},
       {}},
      {QStringLiteral("StatusItemIdentifier,PrintItemIdentifier"),
       {kStatusItemIdentifier},
       {"Unexpect toolbar item PrintItemIdentifier"}},
      {QStringList({"FixedWidthItemIdentifier", "ServersMenuItemIdentifier"}),
       {kFixedWidthItemIdentifier, kServersMenuItemIdentifier},
       {}},
      // A damaged file with thousands of spaces costs no more than the toolbar's limit.
      {QStringList(5000, kToolbarFlexibleSpaceItemIdentifier).join(','),
       QStringList(Toolbar::kMaxItems, kToolbarFlexibleSpaceItemIdentifier),
       {"Framewell: the toolbar holds at most 32 items; the rest of the stored list is left out"}},
  };
  for (const Case& c : cases) {
    // Cut to 120 characters because one case holds thousands of identifiers.
    SCOPED_TRACE(c.stored.toString().left(120).toStdString());
    Preferences::standard().setValue(QStringLiteral("MainToolbarItemIdentifiers"), c.stored);
    // Starts before the Window, since the messages come while the toolbar is being installed.
    test::LogCapture log;
    Window w;
    // Copied at once, so that messages from the later checks cannot mix in.
    const QStringList logged = log.lines();
    EXPECT_EQ(w.toolbar->itemIdentifiers(), c.shown);
    EXPECT_EQ(identifiersOf(*w.toolbar), c.shown);
    EXPECT_EQ(logged, c.logged);
  }
}

TEST_F(ToolbarTest, ShowingAHiddenItemPutsItBackInItsDefaultPlace) {
  Window w;
  w.toolbar->setItemIdentifiers({kServersMenuItemIdentifier, kMirrorEnableIdentifier});
  w.showAtWidth(800);
  EXPECT_FALSE(w.status->isVisible());
  auto menu = w.toolbar->createCustomizationMenu(QPoint(-100, -100));
  QAction* status = actionNamed(*menu, "Status");
  ASSERT_NE(status, nullptr);
  EXPECT_FALSE(status->isChecked());
  status->trigger();
  // The default order has the status item between the source and the mirror, so it comes back at
  // index 1 and not at the end.
  EXPECT_EQ(w.toolbar->itemIdentifiers(),
            QStringList({kServersMenuItemIdentifier, kStatusItemIdentifier, kMirrorEnableIdentifier}));
  ASSERT_TRUE(test::waitUntil([&] { return w.status->isVisible(); }, 5s));
  // A new menu is made because the first was built for the list before the change.
  auto again = w.toolbar->createCustomizationMenu(QPoint(-100, -100));
  actionNamed(*again, "Add Flexible Space")->trigger();
  // A flexible space added from the menu goes to the end.
  EXPECT_EQ(w.toolbar->itemIdentifiers().last(), kToolbarFlexibleSpaceItemIdentifier);
}

}  // namespace
}  // namespace fw
