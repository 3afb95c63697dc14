#include "app/toolbar/ToolbarItem.h"

namespace fw {

ToolbarItem::ToolbarItem(QString itemIdentifier) : itemIdentifier_(std::move(itemIdentifier)) {}

ToolbarItem::~ToolbarItem() { dropOwnedView(); }

QWidget* ToolbarItem::view() const { return view_.data(); }

void ToolbarItem::setView(QWidget* view) {
  dropOwnedView();
  view_ = view;
}

void ToolbarItem::setOwnedView(std::unique_ptr<QWidget> view) {
  dropOwnedView();
  view_ = view.get();
  ownedView_ = std::move(view);
}

void ToolbarItem::dropOwnedView() {
  // Once shown, an owned view also has the toolbar as its Qt parent; if that parent has
  // already deleted it, the guard is null and there is nothing left to delete.
  if (ownedView_ && view_.isNull()) (void)ownedView_.release();
  ownedView_.reset();
}

void ToolbarItem::setMenuFormRepresentation(std::unique_ptr<QAction> action, std::unique_ptr<QMenu> menu) {
  menuFormRepresentation_ = std::move(action);
  menuFormMenu_ = std::move(menu);
}

}  // namespace fw
