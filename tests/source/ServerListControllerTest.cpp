#include "source/ServerListController.h"

#include "tests/support/TestSupport.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace fw {
namespace {

ServerDescription server(const QString& id, const QString& name,
                         const QString& app = QStringLiteral("Player")) {
  return {{SyphonServerDescriptionUUIDKey, id},
          {SyphonServerDescriptionNameKey, name},
          {SyphonServerDescriptionAppNameKey, app}};
}

QString selectedId(const ServerListController& c) {
  const ServerDescriptionList s = c.selectedObjects();
  return s.isEmpty() ? QString() : s.last().value(SyphonServerDescriptionUUIDKey).toString();
}

struct SourceServerList : ::testing::Test {
  test::TempDir dir;
  Preferences prefs{dir.filePath("Framewell.conf")};
};

TEST_F(SourceServerList, FirstServerUntilItVanishesThenNoSource) {
  ServerListController c(prefs);
  QSignalSpy changes(&c, &ServerListController::selectionChanged);
  c.setContent({});
  EXPECT_EQ(c.selectionIndex(), -1);
  EXPECT_EQ(changes.count(), 0);

  c.setContent({server("a", "Main"), server("b", "Other")});
  EXPECT_EQ(selectedId(c), "a");
  EXPECT_EQ(changes.count(), 1);

  // Order changes and new servers keep the choice; only the index follows.
  c.setContent({server("c", "New"), server("b", "Other"), server("a", "Main")});
  EXPECT_EQ(selectedId(c), "a");
  EXPECT_EQ(c.selectionIndex(), 2);
  EXPECT_EQ(changes.count(), 1);

  // A new description of the same server (renamed) is a change of the selected description.
  c.setContent({server("a", "Renamed"), server("b", "Other")});
  EXPECT_EQ(c.selectedObjects().last().value(SyphonServerDescriptionNameKey), "Renamed");
  EXPECT_EQ(changes.count(), 2);

  // The chosen server vanishes: no source, and nothing else is picked behind the user's back.
  c.setContent({server("b", "Other")});
  EXPECT_EQ(c.selectionIndex(), -1);
  EXPECT_TRUE(c.selectedObjects().isEmpty());
  EXPECT_EQ(changes.count(), 3);
  c.setContent({server("b", "Other"), server("d", "Later")});
  EXPECT_EQ(c.selectionIndex(), -1);
  // Its publisher comes back under a new identifier: it plays again.
  c.setContent({server("b", "Other"), server("a2", "Renamed")});
  EXPECT_EQ(selectedId(c), "a2");
  // Choosing no source in the menu forgets it.
  c.selectByUser(-1);
  c.setContent({server("b", "Other")});
  c.setContent({server("b", "Other"), server("a3", "Renamed")});
  EXPECT_EQ(c.selectionIndex(), -1);
  // Nothing was chosen by the user, so nothing was remembered.
  EXPECT_FALSE(prefs.hasStoredValue(ServerListController::kLastSourceNameKey));
}

TEST_F(SourceServerList, UserChoiceIsRememberedAcrossLaunchesAndPickedWhenPublished) {
  {
    ServerListController c(prefs);
    c.setContent({server("a", "Main"), server("b", "Camera", "Studio")});
    c.selectByUser(1);
    EXPECT_EQ(selectedId(c), "b");
    // Out of range clears the selection.
    c.selectByUser(5);
    EXPECT_EQ(c.selectionIndex(), -1);
    c.selectByUser(1);
  }
  EXPECT_EQ(prefs.stringValue(ServerListController::kLastSourceNameKey), "Camera");
  EXPECT_EQ(prefs.stringValue(ServerListController::kLastSourceAppNameKey), "Studio");

  // Next launch: the remembered source is not there yet, so the first one plays meanwhile; when
  // the remembered one is published (under a new identifier) it takes over.
  ServerListController c(prefs);
  c.setContent({server("a", "Main")});
  EXPECT_EQ(selectedId(c), "a");
  c.setContent({server("a", "Main"), server("b2", "Camera", "Studio")});
  EXPECT_EQ(selectedId(c), "b2");

  // Its publisher restarts: gone, then back with another identifier, and picked again.
  c.setContent({server("a", "Main")});
  EXPECT_EQ(c.selectionIndex(), -1);
  c.setContent({server("a", "Main"), server("b3", "Camera", "Studio")});
  EXPECT_EQ(selectedId(c), "b3");

  // A choice the user makes now is not overridden by the remembered one.
  c.selectByUser(0);
  c.setContent({server("a", "Main"), server("b3", "Camera", "Studio"), server("b4", "Camera", "Studio")});
  EXPECT_EQ(selectedId(c), "a");
}

TEST_F(SourceServerList, MenuListsDisplayNamesInOrderAndAChoiceBecomesTheSelection) {
  ServerListController c(prefs);
  QComboBox menu;
  bindServerMenu(&menu, &c);
  EXPECT_EQ(menu.count(), 0);

  c.setContent({server("a", "Main"), server("b", "", "Player"), server("c", "", "")});
  ASSERT_EQ(menu.count(), 3);
  EXPECT_EQ(menu.itemText(0), "Main - Player");
  EXPECT_EQ(menu.itemText(1), "Player");
  EXPECT_EQ(menu.itemText(2), "Untitled Server");
  EXPECT_EQ(menu.currentIndex(), 0);

  emit menu.activated(2);
  EXPECT_EQ(selectedId(c), "c");
  EXPECT_EQ(menu.currentIndex(), 2);

  // The list shrinks under the selection: the menu follows, showing no choice.
  c.setContent({server("a", "Main")});
  EXPECT_EQ(menu.count(), 1);
  EXPECT_EQ(menu.currentIndex(), -1);

  // Reordering moves the current entry with the selected server.
  emit menu.activated(0);
  c.setContent({server("z", "Zed"), server("a", "Main")});
  EXPECT_EQ(menu.itemText(1), "Main - Player");
  EXPECT_EQ(menu.currentIndex(), 1);
}

// Room left in the open pop-up's list below its last row, in pixels.
int roomBelowLastRow(QComboBox& menu) {
  QAbstractItemView* list = menu.view();
  if (menu.count() == 0) return list->viewport()->height();
  return list->viewport()->height() -
         (list->visualRect(list->model()->index(menu.count() - 1, 0)).bottom() + 1);
}

TEST_F(SourceServerList, AnOpenPopUpFollowsSourcesThatVanish) {
  ServerListController c(prefs);
  QComboBox menu;
  bindServerMenu(&menu, &c);
  c.setContent({server("a", "Main"), server("b", "Other"), server("c", "Third")});
  menu.show();
  menu.showPopup();
  ASSERT_TRUE(test::waitUntil([&] { return menu.view()->isVisible(); }, std::chrono::seconds(5)));
  const int rowHeight = menu.view()->sizeHintForRow(0);
  EXPECT_LT(roomBelowLastRow(menu), rowHeight);
  c.setContent({server("a", "Main"), server("c", "Third")});
  QCoreApplication::processEvents();
  EXPECT_TRUE(menu.view()->isVisible());
  EXPECT_EQ(menu.count(), 2);
  EXPECT_LT(roomBelowLastRow(menu), rowHeight) << "a blank row where the vanished source was";
  // The last one goes: nothing is left to choose, and the list closes.
  c.setContent({});
  QCoreApplication::processEvents();
  EXPECT_FALSE(menu.view()->isVisible());
}

TEST_F(SourceServerList, SameNamedSourcesShowTheSameTextAndDifferentToolTips) {
  ServerListController c(prefs);
  QComboBox menu;
  menu.setToolTip("Select a Syphon Server");
  bindServerMenu(&menu, &c);
  c.setContent({server("first", "Main")});
  c.setSelectedSourceFormat(320, 240, 60);
  c.setContent({server("first", "Main"), server("second", "Main")});
  ASSERT_EQ(menu.count(), 2);
  EXPECT_EQ(menu.itemText(0), "Main - Player");
  EXPECT_EQ(menu.itemText(1), "Main - Player");
  const QString tip0 = menu.itemData(0, Qt::ToolTipRole).toString();
  const QString tip1 = menu.itemData(1, Qt::ToolTipRole).toString();
  EXPECT_NE(tip0, tip1);
  for (const QString& tip : {tip0, tip1}) {
    EXPECT_TRUE(tip.startsWith("Main - Player\n")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("Listed since ")) << tip.toStdString();
  }
  // The one playing tells its size and rate; both their ids.
  EXPECT_TRUE(tip0.contains("320 x 240 pixels, 60 frames a second")) << tip0.toStdString();
  EXPECT_FALSE(tip1.contains("pixels")) << tip1.toStdString();
  EXPECT_TRUE(tip0.contains("Server first")) << tip0.toStdString();
  EXPECT_TRUE(tip1.contains("Server second")) << tip1.toStdString();
  // The closed menu keeps its own tool tip and adds the chosen name.
  EXPECT_EQ(menu.toolTip(), "Select a Syphon Server\nMain - Player");
}

TEST_F(SourceServerList, TheOpenListShowsLongNamesWhole) {
  ServerListController c(prefs);
  QComboBox menu;
  menu.resize(100, 26);  // as narrow as the toolbar makes it
  bindServerMenu(&menu, &c);
  const QString name = "Gradient - publish-gradient, the long one";
  c.setContent({server("a", "Gradient", "publish-gradient, the long one"), server("b", QString(400, 'x'))});
  menu.show();
  menu.showPopup();
  ASSERT_TRUE(test::waitUntil([&] { return menu.view()->isVisible(); }, std::chrono::seconds(5)));
  QAbstractItemView* list = menu.view();
  EXPECT_GE(list->visualRect(list->model()->index(0, 0)).width(), menu.fontMetrics().horizontalAdvance(name));
  // A name too long for any list is cut, and whole in its tool tip.
  EXPECT_LE(list->width(), 600);
  EXPECT_TRUE(menu.itemData(1, Qt::ToolTipRole).toString().startsWith(QString(400, 'x')));
  menu.hidePopup();
}

TEST_F(SourceServerList, SourcePickedWithoutAChoiceIsPickedAgainWhenItsPublisherRestarts) {
  ServerListController c(prefs);
  c.setContent({server("a", "Main")});
  EXPECT_EQ(selectedId(c), "a");
  // Its publisher dies and others come and go meanwhile: no source, nothing else is picked.
  c.setContent({});
  c.setContent({server("x", "Other")});
  EXPECT_EQ(c.selectionIndex(), -1);
  // Back under a new identifier: the same source is served again, still without remembering it
  // across launches.
  c.setContent({server("x", "Other"), server("a2", "Main")});
  EXPECT_EQ(selectedId(c), "a2");
  EXPECT_FALSE(prefs.hasStoredValue(ServerListController::kLastSourceNameKey));
  // Same name from another application is another source.
  c.setContent({server("x", "Other")});
  c.setContent({server("x", "Other"), server("m", "Main", "Recorder")});
  EXPECT_EQ(c.selectionIndex(), -1);
}

// Two sources with the same names are two sources: when the one that plays goes, the other one,
// which was there all along, does not take its place; one that appears later is its return.
TEST_F(SourceServerList, AnotherSourceOfTheSameNamesDoesNotTakeOver) {
  ServerListController c(prefs);
  c.setContent({server("a", "Main"), server("b", "Main")});
  EXPECT_EQ(selectedId(c), "a");
  c.setContent({server("b", "Main")});
  EXPECT_EQ(c.selectionIndex(), -1);
  c.setContent({server("b", "Main"), server("x", "Other")});
  EXPECT_EQ(c.selectionIndex(), -1);
  c.setContent({server("b", "Main"), server("x", "Other"), server("a2", "Main")});
  EXPECT_EQ(selectedId(c), "a2");
  // Gone and back in one change of the list: the newcomer is its return, not the one beside it.
  c.setContent({server("b", "Main"), server("a3", "Main")});
  EXPECT_EQ(selectedId(c), "a3");
  // The one that stood beside it, gone and published again, counts as a return too.
  c.setContent({server("x", "Other")});
  c.setContent({server("x", "Other"), server("b", "Main")});
  EXPECT_EQ(selectedId(c), "b");

  // The same for the source remembered from the user's choice.
  ServerListController chosen(prefs);
  chosen.setContent({server("s1", "Camera", "Studio"), server("s2", "Camera", "Studio")});
  chosen.selectByUser(1);
  chosen.setContent({server("s1", "Camera", "Studio")});
  EXPECT_EQ(chosen.selectionIndex(), -1);
  chosen.setContent({server("s1", "Camera", "Studio"), server("x", "Other")});
  EXPECT_EQ(chosen.selectionIndex(), -1);
  chosen.setContent(
      {server("s1", "Camera", "Studio"), server("x", "Other"), server("s3", "Camera", "Studio")});
  EXPECT_EQ(selectedId(chosen), "s3");
}

}  // namespace
}  // namespace fw
