#pragma once

#include "app/toolbar/ToolbarDelegate.h"
#include "app/toolbar/ToolbarItem.h"
#include "platform/foundation/Preferences.h"

#include <QMainWindow>
#include <QMenu>
#include <QStringList>
#include <QToolBar>
#include <QToolButton>

#include <memory>
#include <vector>

namespace fw {

class ToolbarLayout;

// The main window's toolbar. It asks its delegate for the items to show, in the order the user
// chose last (the delegate's default order until then), and lays them out honouring their
// minimum and maximum sizes; flexible spaces take the width that is left. When the window is too
// narrow, the items that do not fit move into a menu behind an overflow button, each in its menu
// form. A right click offers showing, hiding and moving the allowed items; the order is kept in
// the preferences under "<autosaveName>ItemIdentifiers" and read again when a toolbar of the same
// name is made.
//
// The delegate and the preference store must outlive the toolbar. The delegate's controls
// become children of the toolbar (hidden while not placed) and go with it. Main thread only.
class Toolbar : public QToolBar {
  Q_OBJECT
 public:
  // More items than anyone places; a longer stored list is cut there.
  static constexpr int kMaxItems = 32;

  explicit Toolbar(ToolbarDelegate& delegate, QWidget* parent = nullptr,
                   const QString& autosaveName = QStringLiteral("MainToolbar"),
                   Preferences& preferences = Preferences::standard());
  ~Toolbar() override;

  // The identifiers of the items shown, left to right.
  QStringList itemIdentifiers() const { return identifiers_; }
  // Shows these items, in this order, and remembers the choice. Identifiers the delegate has no
  // item for are left out, and so is a second copy of an item that is not a flexible space.
  void setItemIdentifiers(const QStringList& identifiers);
  void insertItem(const QString& identifier, int index);
  void removeItem(int index);
  void moveItem(int from, int to);
  void restoreDefaultItems();

  // The items shown, in order; null at an index past the end.
  const ToolbarItem* item(int index) const;
  int itemCount() const { return static_cast<int>(items_.size()); }

  // Items hidden for lack of room, and the menu the overflow button opens with their menu forms.
  std::vector<const ToolbarItem*> overflowItems() const;
  QToolButton* overflowButton() const { return overflowButton_; }
  // Fills the overflow menu now; it is also refilled each time it opens.
  QMenu* overflowMenu();

  // The right-click menu for a point of the toolbar (in toolbar coordinates).
  std::unique_ptr<QMenu> createCustomizationMenu(const QPoint& pos);

  // Item labels under the items; shown unless the user turned them off (remembered).
  bool showsItemLabels() const;
  void setShowsItemLabels(bool show);
  // The label shown under the item at `index`, or null.
  QLabel* itemCaption(int index) const;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void reload();
  void save();
  QStringList sanitized(const QStringList& identifiers) const;
  QStringList storedIdentifiers() const;
  std::unique_ptr<ToolbarItem> makeItem(const QString& identifier, bool willBeInserted) const;
  QString displayName(const QString& identifier) const;
  int indexAt(const QPoint& pos) const;
  void fillOverflowMenu();

  ToolbarDelegate& delegate_;
  Preferences& preferences_;
  QString preferencesKey_;
  QString labelsKey_;
  QWidget* strip_;               // child of this toolbar, the one widget it holds
  ToolbarLayout* layout_;        // owned by strip_
  QToolButton* overflowButton_;  // child of strip_
  std::unique_ptr<QMenu> overflowMenu_;
  QStringList identifiers_;
  std::vector<std::unique_ptr<ToolbarItem>> items_;  // parallel to identifiers_
};

// Makes the main window's toolbar from `delegate` and adds it to `window`, which owns it.
// The delegate must outlive the window.
Toolbar* installToolbar(QMainWindow* window, ToolbarDelegate& delegate);

}  // namespace fw
