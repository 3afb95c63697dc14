/*
 * Checks the items that ToolbarDelegate makes from a source pop-up, a status label and a mirror
 * check box. Tests ask for an item by identifier and compare its texts, view, ownership and size
 * limits, part of which come from the pop-up's geometry. Making the mirror item also brings the
 * check box in line with the stored preference. Further tests cover the menu form of the source
 * item, unknown identifiers and a delegate without controls.
 */
#include "app/toolbar/ToolbarDelegate.h"

#include "platform/foundation/Preferences.h"
#include "platform/foundation/SystemLog.h"
#include "tests/support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>

// Lets GoogleTest show the text of a QString when a comparison fails.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace fw {
namespace {

// The three controls as the main window makes them: a 300 x 26 source pop-up.
struct Controls {
  // Adding entries to an empty QComboBox selects the first, so index 0 is current at the start.
  // The 300 x 26 geometry is the source of the sizes expected further down.
  Controls() {
    popUp.addItems({QStringLiteral("Main - Player"), QStringLiteral("Camera - Studio")});
    popUp.setGeometry(10, 4, 300, 26);
  }
  QComboBox popUp;
  QLabel status{QStringLiteral("--")};
  QCheckBox mirror;
};

class ToolbarDelegateTest : public ::testing::Test {
 protected:
  test::IsolatedEnvironment env;
  Controls controls;
  // Comes after `controls` because it takes their addresses; members are destroyed in reverse, so
  // the delegate goes first.
  ToolbarDelegate delegate{&controls.popUp, &controls.status, &controls.mirror};
};

TEST_F(ToolbarDelegateTest, IdentifierListsAreExact) {
  // Order counts here: the list is the layout from left to right, with a flexible space on both
  // sides of the status item.
  EXPECT_EQ(delegate.toolbarDefaultItemIdentifiers(),
            QStringList({"ServersMenuItemIdentifier", kToolbarFlexibleSpaceItemIdentifier,
                         "StatusItemIdentifier", kToolbarFlexibleSpaceItemIdentifier,
                         "FixedWidthItemIdentifier", "MirrorEnableIdentifier"}));
  // Lists the kinds of item on offer, so the flexible space stands once even though the default
  // layout uses it twice.
  EXPECT_EQ(delegate.toolbarAllowedItemIdentifiers(),
            QStringList({"ServersMenuItemIdentifier", kToolbarFlexibleSpaceItemIdentifier,
                         "StatusItemIdentifier", "FixedWidthItemIdentifier", "MirrorEnableIdentifier"}));
  EXPECT_EQ(delegate.toolbarDefaultItemIdentifiers().count(kToolbarFlexibleSpaceItemIdentifier), 2);
  EXPECT_EQ(delegate.toolbarAllowedItemIdentifiers().count(kToolbarFlexibleSpaceItemIdentifier), 1);
}

TEST_F(ToolbarDelegateTest, ItemTableFromA300By26PopUp) {
  struct Row {
    QString id;
    QString label;
    QString toolTip;
    QWidget* view;  // null: a view the item owns
    // No value means that the item must leave this limit unset, which differs from a size of zero.
    std::optional<QSize> min;
    std::optional<QSize> max;
  };
  // The pop-up may shrink to 100 but not grow past its own 300. The spacer's maximum is 300 - 120
  // = 180, and equal limits fix the mirror item at 60 x 18.
  const Row rows[] = {
      {"ServersMenuItemIdentifier", "Source", "Select a Syphon Server", &controls.popUp, QSize(100, 26),
       QSize(300, 26)},
      {"StatusItemIdentifier", "Status", "Status", &controls.status, std::nullopt, std::nullopt},
      {"FixedWidthItemIdentifier", "", "", nullptr, QSize(60, 26), QSize(180, 26)},
      {"MirrorEnableIdentifier", "Mirror", "Mirror Image at Output", &controls.mirror, QSize(60, 18),
       QSize(60, 18)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id.toStdString());
    // The flag must make no difference to the item.
    for (bool willBeInserted : {true, false}) {
      std::unique_ptr<ToolbarItem> item = delegate.toolbar_itemForItemIdentifier(row.id, willBeInserted);
      ASSERT_TRUE(item);
      EXPECT_EQ(item->itemIdentifier(), row.id);
      EXPECT_EQ(item->label(), row.label);
      EXPECT_EQ(item->paletteLabel(), row.label);
      EXPECT_EQ(item->toolTip(), row.toolTip);
      if (row.view) {
        EXPECT_EQ(item->view(), row.view);
        // The item dies at the end of each pass while the control belongs to the fixture and is
        // used again, so the item must not own it.
        EXPECT_FALSE(item->ownsView());
      } else {
        ASSERT_NE(item->view(), nullptr);
        EXPECT_TRUE(item->ownsView());
      }
      EXPECT_EQ(item->minSize(), row.min);
      EXPECT_EQ(item->maxSize(), row.max);
    }
  }

  // The spacer's frame is the pop-up's, 120 narrower.
  auto spacer = delegate.toolbar_itemForItemIdentifier(kFixedWidthItemIdentifier, true);
  // Position and height are taken over from the pop-up; the width alone changes, 300 - 120 = 180.
  EXPECT_EQ(spacer->view()->geometry(), QRect(10, 4, 180, 26));
  EXPECT_EQ(controls.status.property("cornerRadius").toInt(), 4);
  EXPECT_TRUE(controls.status.styleSheet().contains("border-radius: 4px"));
}

TEST_F(ToolbarDelegateTest, SourceItemMenuFormListsAndChoosesSources) {
  auto item = delegate.toolbar_itemForItemIdentifier(kServersMenuItemIdentifier, true);
  QAction* form = item->menuFormRepresentation();
  ASSERT_NE(form, nullptr);
  // The form carries no title of its own; in the overflow menu the entry appears under the item's
  // label.
  EXPECT_TRUE(form->text().isEmpty());
  ASSERT_NE(form->menu(), nullptr);

  controls.popUp.addItem(QStringLiteral("Late - Arrival"));  // the menu reads the pop-up when it opens
  // The cast relies on the delegate having put a PopUpMenu here. Calling refresh() fills it
  // without opening it.
  auto* menu = static_cast<PopUpMenu*>(form->menu());
  menu->refresh();
  QStringList titles;
  for (QAction* a : menu->actions()) titles << a->text();
  EXPECT_EQ(titles, QStringList({"Main - Player", "Camera - Studio", "Late - Arrival"}));
  EXPECT_TRUE(menu->actions()[0]->isChecked());

  // QComboBox emits activated for a user's choice and not for setCurrentIndex(), so the menu entry
  // has to send the signal as well as change the index.
  QSignalSpy activated(&controls.popUp, &QComboBox::activated);
  menu->actions()[2]->trigger();
  EXPECT_EQ(controls.popUp.currentIndex(), 2);
  ASSERT_EQ(activated.count(), 1);
  EXPECT_EQ(activated[0][0].toInt(), 2);

  // Entries that went stale while the menu was open do nothing.
  controls.popUp.clear();
  // This entry still stands for index 1 of a pop-up that is now empty, so it must neither select
  // nor crash.
  menu->actions()[1]->trigger();
  EXPECT_EQ(controls.popUp.currentIndex(), -1);
  menu->refresh();
  // An empty pop-up gives one disabled entry instead of an empty menu.
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_FALSE(menu->actions()[0]->isEnabled());
}

TEST_F(ToolbarDelegateTest, CheckboxFollowsStoredMirrorKey) {
  for (bool stored : {false, true, false}) {
    Preferences::standard().setValue(QStringLiteral("MirrorKey"), stored);
    // Set to the opposite first, so that only making the item can bring the box to the stored
    // value.
    controls.mirror.setChecked(!stored);
    auto item = delegate.toolbar_itemForItemIdentifier(kMirrorEnableIdentifier, true);
    EXPECT_EQ(controls.mirror.isChecked(), stored) << "stored " << stored;
  }
  // Registered defaults answer when nothing is stored.
  Preferences::standard().removeValue(QStringLiteral("MirrorKey"));
  Preferences::standard().registerDefaults({{QStringLiteral("MirrorKey"), true}});
  controls.mirror.setChecked(false);
  // The returned item is dropped at once; the state it gave the check box remains.
  delegate.toolbar_itemForItemIdentifier(kMirrorEnableIdentifier, true);
  EXPECT_TRUE(controls.mirror.isChecked());
}

TEST_F(ToolbarDelegateTest, UnexpectedIdentifierIsLoggedAndGivesNoItem) {
  test::LogCapture log;
  EXPECT_EQ(delegate.toolbar_itemForItemIdentifier(QStringLiteral("ShareItemIdentifier"), true), nullptr);
  // The delegate makes no flexible spaces, though it lists their identifier, so it treats a
  // request for one like an unknown name.
  EXPECT_EQ(delegate.toolbar_itemForItemIdentifier(kToolbarFlexibleSpaceItemIdentifier, true), nullptr);
  EXPECT_EQ(delegate.toolbar_itemForItemIdentifier(QString(), false), nullptr);
  // One line for each request, with the empty identifier leaving the message's trailing space. The
  // wording is compared exactly, and ToolbarTest expects the same text.
  EXPECT_EQ(log.lines(), QStringList({"Unexpect toolbar item ShareItemIdentifier",
                                      "Unexpect toolbar item " + kToolbarFlexibleSpaceItemIdentifier,
                                      "Unexpect toolbar item "}));
}

TEST(ToolbarDelegateUnconnected, MissingControlsGiveItemsWithoutViews) {
  test::IsolatedEnvironment env;
  // With a stored value but no check box, making the mirror item has nothing to set and must still
  // succeed.
  Preferences::standard().setValue(QStringLiteral("MirrorKey"), true);
  ToolbarDelegate delegate(nullptr, nullptr, nullptr);
  for (const QString& id : delegate.toolbarAllowedItemIdentifiers()) {
    // The spacer is left out because its view does not come from the three controls; it is tested
    // below.
    if (id == kToolbarFlexibleSpaceItemIdentifier || id == kFixedWidthItemIdentifier) continue;
    auto item = delegate.toolbar_itemForItemIdentifier(id, true);
    ASSERT_TRUE(item) << id.toStdString();
    EXPECT_EQ(item->view(), nullptr);
  }
  // A pop-up narrower than 120 gives an empty spacer, not a negative one.
  QComboBox narrow;
  narrow.setGeometry(0, 0, 90, 24);
  ToolbarDelegate small(&narrow, nullptr, nullptr);
  auto spacer = small.toolbar_itemForItemIdentifier(kFixedWidthItemIdentifier, true);
  // 90 - 120 would be -30, so the width stops at 0 while the height of 24 is kept.
  EXPECT_EQ(spacer->maxSize(), QSize(0, 24));
}

}  // namespace
}  // namespace fw
