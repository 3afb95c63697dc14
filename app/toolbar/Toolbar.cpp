/*
 * A toolbar whose items the user can arrange, with the arrangement kept in the preferences. The
 * ordered identifiers are the model: an edit builds a new list and passes it to
 * setItemIdentifiers(), which rebuilds the items and the layout through reload() and then saves.
 * After a reload, identifiers_ and items_ match index by index, and the context menu relies on
 * that. Items that do not fit are offered in the overflow menu, which is filled anew when it
 * opens. The delegate supplies the items and the shared controls and must outlive the toolbar.
 */
#include "app/toolbar/Toolbar.h"

#include "app/toolbar/ToolbarLayout.h"
#include "platform/foundation/SystemLog.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QLabel>

#include <algorithm>

namespace fw {

namespace {

// Looks the text up at run time in the "Toolbar" context.
QString trToolbar(const char* text) { return QCoreApplication::translate("Toolbar", text); }

}  // namespace

// Both preference keys start with `autosaveName`, so toolbars with different names keep separate
// arrangements. The controls are adopted before reload() places them. Loading does not save:
// identifiers dropped here stay in the preferences until the first edit.
Toolbar::Toolbar(ToolbarDelegate& delegate, QWidget* parent, const QString& autosaveName,
                 Preferences& preferences)
    : QToolBar(parent),
      delegate_(delegate),
      preferences_(preferences),
      preferencesKey_(autosaveName + QStringLiteral("ItemIdentifiers")),
      labelsKey_(autosaveName + QStringLiteral("ShowsItemLabels")),
      strip_(new QWidget(this)),
      layout_(new ToolbarLayout(strip_)),
      overflowButton_(new QToolButton(strip_)),
      overflowMenu_(std::make_unique<QMenu>()) {
  setObjectName(autosaveName);
  setWindowTitle(trToolbar("Toolbar"));
  setMovable(false);
  setFloatable(false);
  setAllowedAreas(Qt::TopToolBarArea);
  // Delivers right clicks to contextMenuEvent(), which shows the customization menu.
  setContextMenuPolicy(Qt::DefaultContextMenu);

  strip_->setObjectName(QStringLiteral("toolbarItems"));
  strip_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  overflowButton_->setObjectName(QStringLiteral("toolbarOverflowButton"));
  overflowButton_->setText(QStringLiteral("\u00BB"));
  overflowButton_->setToolTip(trToolbar("More Items"));
  overflowButton_->setAutoRaise(true);
  overflowButton_->setPopupMode(QToolButton::InstantPopup);
  overflowButton_->setMenu(overflowMenu_.get());
  // Which items overflow changes with the width, so the menu is filled at the moment it opens.
  connect(overflowMenu_.get(), &QMenu::aboutToShow, this, &Toolbar::fillOverflowMenu);
  layout_->setOverflowButton(overflowButton_);
  addWidget(strip_);

  // The controls live in the toolbar from now on, hidden until an item places them.
  for (QWidget* control : std::initializer_list<QWidget*>{delegate_.availableServersMenu(),
                                                          delegate_.statusBox(), delegate_.mirrorEnable()}) {
    if (control == nullptr) continue;
    control->setParent(strip_);
    control->hide();
  }

  layout_->setCaptionsVisible(showsItemLabels());
  identifiers_ = storedIdentifiers();
  reload();
}

// Labels are shown as long as no choice has been stored.
bool Toolbar::showsItemLabels() const {
  const QVariant stored = preferences_.object(labelsKey_);
  return !stored.isValid() || stored.toBool();
}

void Toolbar::setShowsItemLabels(bool show) {
  preferences_.setValue(labelsKey_, show);
  layout_->setCaptionsVisible(show);
  layout_->activate();
}

// Layout entries are not numbered like items, because an item without a view gets no entry: if
// item 1 of three has none, item 2 is entry 1. The entry is therefore looked up by its view.
QLabel* Toolbar::itemCaption(int index) const {
  if (index < 0 || index >= itemCount()) return nullptr;
  const QWidget* view = items_[index]->view();
  const int entry = view ? layout_->indexOf(view) : -1;
  return layout_->caption(entry);
}

Toolbar::~Toolbar() {
  // Items may own views that are also children of the strip: let the items go first.
  layout_->clearEntries();
  items_.clear();
}

// Nothing stored gives the default items, while a stored empty string gives an empty toolbar. A
// value that comes back as a string list is joined first, so both forms are split alike: "a, b,,c"
// gives a, b and c.
QStringList Toolbar::storedIdentifiers() const {
  if (!preferences_.hasStoredValue(preferencesKey_)) return delegate_.toolbarDefaultItemIdentifiers();
  // Stored as one comma-separated string, so that an empty toolbar is remembered too.
  const QVariant stored = preferences_.object(preferencesKey_);
  const QString text = stored.typeId() == QMetaType::QStringList
                           ? stored.toStringList().join(QLatin1Char(','))
                           : stored.toString();
  QStringList ids;
  for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) ids << part.trimmed();
  return ids;
}

// The comma is the separator, so an identifier must not contain one; it would come back as two.
void Toolbar::save() { preferences_.setValue(preferencesKey_, identifiers_.join(QLatin1Char(','))); }

// Keeps the first of repeated identifiers, except flexible spaces, which may occur several times:
// A, space, A, space becomes A, space, space.
QStringList Toolbar::sanitized(const QStringList& identifiers) const {
  QStringList out;
  for (const QString& id : identifiers) {
    // Tested before the limit, so a repeated identifier after a full list does not cause the log
    // entry.
    if (id != kToolbarFlexibleSpaceItemIdentifier && out.contains(id)) continue;
    if (out.size() == kMaxItems) {
      // Only a damaged or hand-edited preference file gets here; it must not cost a widget each.
      systemLog(
          QStringLiteral("Framewell: the toolbar holds at most %1 items; the rest of the stored list is "
                         "left out")
              .arg(kMaxItems));
      break;
    }
    out << id;
  }
  return out;
}

// Flexible spaces are made here, the rest by the delegate. The result may be null, which callers
// must check. `willBeInserted` is true from reload() and false when displayName() wants no more
// than a name.
std::unique_ptr<ToolbarItem> Toolbar::makeItem(const QString& identifier, bool willBeInserted) const {
  if (identifier == kToolbarFlexibleSpaceItemIdentifier) {
    auto item = std::make_unique<ToolbarItem>(identifier);
    item->setPaletteLabel(trToolbar("Flexible Space"));
    auto space = std::make_unique<QWidget>();
    space->setObjectName(QStringLiteral("flexibleSpace"));
    item->setOwnedView(std::move(space));
    return item;
  }
  return delegate_.toolbar_itemForItemIdentifier(identifier, willBeInserted);
}

// Rebuilds the items and layout from identifiers_. The layout lets go of its entries first,
// because clearing items_ can delete views that it still refers to. Pointers from item() and
// overflowItems() are invalid after this.
void Toolbar::reload() {
  layout_->clearEntries();
  items_.clear();
  QStringList kept;
  std::vector<ToolbarLayout::Entry> entries;
  for (const QString& id : sanitized(identifiers_)) {
    std::unique_ptr<ToolbarItem> item = makeItem(id, true);
    // An identifier without an item is left out of `kept` too, which keeps the two lists in step.
    if (!item) continue;
    kept << id;
    if (QWidget* view = item->view()) {
      if (!item->toolTip().isEmpty()) view->setToolTip(item->toolTip());
      const bool flexible = id == kToolbarFlexibleSpaceItemIdentifier;
      // An item without a label is a spacer the toolbar can do without.
      entries.push_back({view, item->minSize(), item->maxSize(), flexible, item->label(),
                         !flexible && item->label().isEmpty() && item->paletteLabel().isEmpty()});
    }
    items_.push_back(std::move(item));
  }
  identifiers_ = kept;
  // Controls that are not placed stay hidden children of the toolbar.
  for (QWidget* control : std::initializer_list<QWidget*>{delegate_.availableServersMenu(),
                                                          delegate_.statusBox(), delegate_.mirrorEnable()}) {
    if (control == nullptr) continue;
    const bool placed = std::any_of(entries.begin(), entries.end(),
                                    [control](const ToolbarLayout::Entry& e) { return e.widget == control; });
    // A control taken out by the latest edit may still be visible from the arrangement before.
    if (!placed) control->hide();
  }
  layout_->setEntries(entries);
  layout_->activate();
}

// The edits below end here. reload() must run before save(): it reduces identifiers_ to what could
// be placed, and that cleaned list is the one stored.
void Toolbar::setItemIdentifiers(const QStringList& identifiers) {
  identifiers_ = identifiers;
  reload();
  save();
}

// The index is clamped: with three items, -1 inserts at 0 and 99 at 3. Since the first of two
// equal identifiers wins, inserting B at 0 into A, B moves it to the front, but inserting A at 2
// changes nothing.
void Toolbar::insertItem(const QString& identifier, int index) {
  QStringList ids = identifiers_;
  ids.insert(std::clamp(index, 0, static_cast<int>(ids.size())), identifier);
  setItemIdentifiers(ids);
}

void Toolbar::removeItem(int index) {
  // Also catches the -1 of a failed indexOf().
  if (index < 0 || index >= identifiers_.size()) return;
  QStringList ids = identifiers_;
  ids.removeAt(index);
  setItemIdentifiers(ids);
}

// `to` is the final index: moving 0 to 2 in A, B, C gives B, C, A. Indices out of range are
// ignored, not clamped.
void Toolbar::moveItem(int from, int to) {
  const int n = static_cast<int>(identifiers_.size());
  if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
  QStringList ids = identifiers_;
  ids.move(from, to);
  setItemIdentifiers(ids);
}

void Toolbar::restoreDefaultItems() { setItemIdentifiers(delegate_.toolbarDefaultItemIdentifiers()); }

const ToolbarItem* Toolbar::item(int index) const {
  if (index < 0 || index >= itemCount()) return nullptr;
  return items_[index].get();
}

// The layout knows widgets, not items, so each overflowing entry is matched to its item by the
// view pointer. The result keeps the layout's order.
std::vector<const ToolbarItem*> Toolbar::overflowItems() const {
  std::vector<const ToolbarItem*> out;
  for (int entry : layout_->overflowIndices()) {
    const QWidget* widget = layout_->itemAt(entry) ? layout_->itemAt(entry)->widget() : nullptr;
    for (const auto& item : items_) {
      if (item->view() != nullptr && item->view() == widget) out.push_back(item.get());
    }
  }
  return out;
}

QMenu* Toolbar::overflowMenu() {
  // Filled here too, for callers that read the menu without opening it.
  fillOverflowMenu();
  return overflowMenu_.get();
}

// Turns each overflowing item into an entry: its own menu form if it has one, a checkable entry
// for a checkable button, or a disabled line with the text of a label or the item's name. Other
// items without a label are left out.
void Toolbar::fillOverflowMenu() {
  // Entries made here belong to the menu and go with clear(); items' own menu forms stay theirs.
  overflowMenu_->clear();
  for (const ToolbarItem* item : overflowItems()) {
    if (QAction* form = item->menuFormRepresentation()) {
      if (form->text().isEmpty()) form->setText(item->label());
      overflowMenu_->addAction(form);
      continue;
    }
    QWidget* view = item->view();
    if (auto* button = qobject_cast<QAbstractButton*>(view); button && button->isCheckable()) {
      QAction* entry = overflowMenu_->addAction(item->label());
      entry->setCheckable(true);
      entry->setChecked(button->isChecked());
      entry->setToolTip(item->toolTip());
      // Clicks the real button, so its own connections run as if it were in view. The guarded
      // pointer covers a button deleted while the entry still exists.
      connect(entry, &QAction::triggered, button, [button = QPointer<QAbstractButton>(button)] {
        if (button) button->click();
      });
    } else if (auto* label = qobject_cast<QLabel*>(view)) {
      overflowMenu_->addAction(label->text())->setEnabled(false);
    } else if (!item->label().isEmpty()) {
      overflowMenu_->addAction(item->label())->setEnabled(false);
    }
  }
}

// Makes an item just to read its palette label and discards it. Without such a label, the fixed
// space has a name of its own and other items show their identifier.
QString Toolbar::displayName(const QString& identifier) const {
  std::unique_ptr<ToolbarItem> item = makeItem(identifier, false);
  if (item && !item->paletteLabel().isEmpty()) return item->paletteLabel();
  if (identifier == kFixedWidthItemIdentifier) return trToolbar("Space");
  return identifier;
}

int Toolbar::indexAt(const QPoint& pos) const {
  // The views' geometry is in the strip's coordinates, while `pos` is in the toolbar's.
  const QPoint inStrip = strip_->mapFrom(this, pos);
  for (int i = 0; i < itemCount(); ++i) {
    const QWidget* view = items_[i]->view();
    // A hidden view keeps its last geometry and could otherwise be hit where nothing is shown.
    if (view && view->isVisible() && view->geometry().contains(inStrip)) return i;
  }
  return -1;
}

// The caller owns the menu. Its entries hold the index found now, so the menu is meant for one
// use: after a change to the toolbar the same index may name another item.
std::unique_ptr<QMenu> Toolbar::createCustomizationMenu(const QPoint& pos) {
  auto menu = std::make_unique<QMenu>();
  const int at = indexAt(pos);
  if (at >= 0) {
    const QString name = displayName(identifiers_[at]);
    QAction* left =
        menu->addAction(trToolbar("Move %1 Left").arg(name), this, [this, at] { moveItem(at, at - 1); });
    left->setEnabled(at > 0);
    QAction* right =
        menu->addAction(trToolbar("Move %1 Right").arg(name), this, [this, at] { moveItem(at, at + 1); });
    right->setEnabled(at + 1 < itemCount());
    menu->addAction(trToolbar("Remove %1").arg(name), this, [this, at] { removeItem(at); });
    menu->addSeparator();
  }
  const QStringList defaults = delegate_.toolbarDefaultItemIdentifiers();
  for (const QString& id : delegate_.toolbarAllowedItemIdentifiers()) {
    if (id == kToolbarFlexibleSpaceItemIdentifier) {
      // The space goes right after the item under the pointer, or to the end when there is none.
      const int where = at >= 0 ? at + 1 : itemCount();
      menu->addAction(trToolbar("Add Flexible Space"), this,
                      [this, where] { insertItem(kToolbarFlexibleSpaceItemIdentifier, where); });
      continue;
    }
    QAction* toggle = menu->addAction(displayName(id));
    toggle->setCheckable(true);
    // Set before toggled is connected, so that showing the current state does not insert the item.
    toggle->setChecked(identifiers_.contains(id));
    connect(toggle, &QAction::toggled, this, [this, id, defaults](bool show) {
      if (!show) {
        removeItem(static_cast<int>(identifiers_.indexOf(id)));
        return;
      }
      // A shown item goes back after the items that come before it in the default order.
      const qsizetype rank = defaults.indexOf(id);
      qsizetype where = 0;
      for (qsizetype i = 0; i < identifiers_.size(); ++i) {
        const qsizetype r = defaults.indexOf(identifiers_[i]);
        // With defaults A, B, C, D and A, D shown, adding C (rank 2) stops after A, so `where` is
        // 1 and the result is A, C, D. Shown items outside the defaults have r = -1 and do not
        // count. An added one outside them has rank -1 and goes to the front.
        if (r >= 0 && r < rank) where = i + 1;
      }
      insertItem(id, static_cast<int>(where));  // a handful of items: fits in int
    });
  }
  menu->addSeparator();
  QAction* labels = menu->addAction(trToolbar("Show Item Labels"));
  labels->setCheckable(true);
  labels->setChecked(showsItemLabels());
  connect(labels, &QAction::toggled, this, &Toolbar::setShowsItemLabels);
  menu->addAction(trToolbar("Restore Default Items"), this, &Toolbar::restoreDefaultItems);
  return menu;
}

void Toolbar::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu = createCustomizationMenu(event->pos());
  // exec() returns once the menu is closed, so the chosen entry has run before `menu` is
  // destroyed.
  menu->exec(event->globalPos());
  event->accept();
}

// The toolbar becomes a child of `window`, which deletes it; `delegate` must still exist for as
// long as the toolbar does.
Toolbar* installToolbar(QMainWindow* window, ToolbarDelegate& delegate) {
  auto* toolbar = new Toolbar(delegate, window);
  window->addToolBar(Qt::TopToolBarArea, toolbar);
  return toolbar;
}

}  // namespace fw
