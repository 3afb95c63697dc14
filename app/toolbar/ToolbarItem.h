#pragma once

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

namespace fw {

// One entry of a toolbar: what the toolbar shows for an item identifier. Made by the toolbar's
// delegate each time the toolbar asks, and owned by whoever asked. Main thread only.
//
// The view is either borrowed (a control that lives in the main window, such as the source
// pop-up) or owned by the item (setOwnedView, for views the delegate makes on the spot). A
// borrowed view outlives the item; the toolbar reparents it into itself while it shows it.
class ToolbarItem {
 public:
  explicit ToolbarItem(QString itemIdentifier);
  ~ToolbarItem();
  ToolbarItem(const ToolbarItem&) = delete;
  ToolbarItem& operator=(const ToolbarItem&) = delete;

  const QString& itemIdentifier() const { return itemIdentifier_; }

  const QString& label() const { return label_; }
  void setLabel(const QString& label) { label_ = label; }
  const QString& paletteLabel() const { return paletteLabel_; }
  void setPaletteLabel(const QString& label) { paletteLabel_ = label; }
  const QString& toolTip() const { return toolTip_; }
  void setToolTip(const QString& toolTip) { toolTip_ = toolTip; }

  // The item's view, or null when it has none (or a borrowed view has been destroyed).
  QWidget* view() const;
  // Borrows `view`; the caller keeps it alive at least as long as it is shown. A borrowed view
  // that is destroyed reads as null.
  void setView(QWidget* view);
  // The item owns `view` until the item goes, even after a toolbar has made itself the view's Qt
  // parent. A view with a Qt parent must not be passed.
  void setOwnedView(std::unique_ptr<QWidget> view);
  bool ownsView() const { return ownedView_ != nullptr; }

  // Sizes in points; unset means the toolbar sizes the view from its own size hint.
  std::optional<QSize> minSize() const { return minSize_; }
  void setMinSize(QSize size) { minSize_ = size; }
  std::optional<QSize> maxSize() const { return maxSize_; }
  void setMaxSize(QSize size) { maxSize_ = size; }

  // The item's form as a menu entry, shown when the toolbar has no room for the item. The item
  // owns both the entry and the menu it opens; either may be null.
  QAction* menuFormRepresentation() const { return menuFormRepresentation_.get(); }
  void setMenuFormRepresentation(std::unique_ptr<QAction> action, std::unique_ptr<QMenu> menu = {});

 private:
  void dropOwnedView();

  QString itemIdentifier_;
  QString label_;
  QString paletteLabel_;
  QString toolTip_;
  QPointer<QWidget> view_;  // borrowed or owned; always the view
  std::unique_ptr<QWidget> ownedView_;
  std::optional<QSize> minSize_;
  std::optional<QSize> maxSize_;
  // The menu is declared before the entry that points at it, so that it goes last.
  std::unique_ptr<QMenu> menuFormMenu_;
  std::unique_ptr<QAction> menuFormRepresentation_;
};

}  // namespace fw
