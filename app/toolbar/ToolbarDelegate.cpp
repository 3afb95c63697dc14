#include "app/toolbar/ToolbarDelegate.h"

#include "platform/foundation/Preferences.h"
#include "platform/foundation/SystemLog.h"

#include <QActionGroup>
#include <QCoreApplication>

#include <algorithm>

namespace fw {

namespace {

// The toolbar items' texts, in the "ToolbarDelegateText" context of the translations.
struct ToolbarDelegateText {
  Q_DECLARE_TR_FUNCTIONS(ToolbarDelegateText)
};

}  // namespace

void setCornerRadius(QLabel* box, int radius) {
  if (box == nullptr) return;
  box->setProperty("cornerRadius", radius);
  // The frame is drawn by the style sheet so that the radius shows with every widget style.
  box->setStyleSheet(QStringLiteral("QLabel { border: 1px solid palette(mid); border-radius: %1px;"
                                    " padding: 1px 8px; background: palette(base); }")
                         .arg(radius));
  box->setAlignment(Qt::AlignCenter);
}

ToolbarDelegate::ToolbarDelegate(QComboBox* availableServersMenu, QLabel* statusBox, QCheckBox* mirrorEnable)
    : availableServersMenu_(availableServersMenu), statusBox_(statusBox), mirrorEnable_(mirrorEnable) {
  if (availableServersMenu == nullptr) return;
  serversMenuFrame_ = availableServersMenu->geometry();
  // A pop-up nobody has sized still has Qt's placeholder size: give it the toolbar's usual one.
  if (!availableServersMenu->testAttribute(Qt::WA_Resized)) {
    // Just the size is replaced; the position from geometry() is kept for the spacer.
    serversMenuFrame_.setSize(QSize(kDefaultServersMenuWidth, availableServersMenu->sizeHint().height()));
  }
}

QStringList ToolbarDelegate::toolbarDefaultItemIdentifiers() const {
  // The flexible space is listed twice, on both sides of the status box, so the box floats between
  // the left and right groups.
  return {kServersMenuItemIdentifier,          kToolbarFlexibleSpaceItemIdentifier, kStatusItemIdentifier,
          kToolbarFlexibleSpaceItemIdentifier, kFixedWidthItemIdentifier,           kMirrorEnableIdentifier};
}

QStringList ToolbarDelegate::toolbarAllowedItemIdentifiers() const {
  // Each kind is named once here, because the customization menu makes one entry per identifier.
  return {kServersMenuItemIdentifier, kToolbarFlexibleSpaceItemIdentifier, kStatusItemIdentifier,
          kFixedWidthItemIdentifier, kMirrorEnableIdentifier};
}

std::unique_ptr<ToolbarItem> ToolbarDelegate::toolbar_itemForItemIdentifier(const QString& itemIdentifier,
                                                                            bool /*willBeInserted*/) const {
  auto item = std::make_unique<ToolbarItem>(itemIdentifier);
  const int W = serversMenuFrame_.width();
  const int H = serversMenuFrame_.height();

  if (itemIdentifier == kServersMenuItemIdentifier) {
    item->setLabel(ToolbarDelegateText::tr("Source"));
    item->setPaletteLabel(ToolbarDelegateText::tr("Source"));
    item->setToolTip(ToolbarDelegateText::tr("Select a Syphon Server"));
    item->setView(availableServersMenu_);
    item->setMinSize(QSize(W / 3, H));
    item->setMaxSize(QSize(W, H));
    // In menu form the item is an untitled entry that opens the pop-up's list.
    auto menu = std::make_unique<PopUpMenu>(availableServersMenu_);
    auto entry = std::make_unique<QAction>();
    entry->setMenu(menu.get());
    item->setMenuFormRepresentation(std::move(entry), std::move(menu));
  } else if (itemIdentifier == kStatusItemIdentifier) {
    item->setLabel(ToolbarDelegateText::tr("Status"));
    item->setPaletteLabel(ToolbarDelegateText::tr("Status"));
    item->setToolTip(ToolbarDelegateText::tr("Status"));
    setCornerRadius(statusBox_, 4);
    item->setView(statusBox_);
  } else if (itemIdentifier == kFixedWidthItemIdentifier) {
    // The spacer takes the pop-up's frame, 120 narrower; a pop-up narrower than that gives an
    // empty spacer rather than a negative width.
    auto spacer = std::make_unique<QWidget>();
    spacer->setGeometry(QRect(serversMenuFrame_.topLeft(), QSize(std::max(0, W - 120), H)));
    const QSize own = spacer->size();
    item->setMinSize(QSize(own.width() / 3, own.height()));
    item->setMaxSize(own);
    item->setOwnedView(std::move(spacer));
  } else if (itemIdentifier == kMirrorEnableIdentifier) {
    item->setLabel(ToolbarDelegateText::tr("Mirror"));
    item->setPaletteLabel(ToolbarDelegateText::tr("Mirror"));
    item->setToolTip(ToolbarDelegateText::tr("Mirror Image at Output"));
    item->setView(mirrorEnable_);
    // 60 wide, or as wide as the box's label needs in the user's language.
    const int width = mirrorEnable_ ? std::max(60, mirrorEnable_->sizeHint().width()) : 60;
    item->setMinSize(QSize(width, 18));
    item->setMaxSize(QSize(width, 18));
    if (mirrorEnable_) {
      const bool on = Preferences::standard().object(QStringLiteral("MirrorKey")).toBool();
      mirrorEnable_->setChecked(on);
    }
  } else {
    systemLog(QStringLiteral("Unexpect toolbar item %1").arg(itemIdentifier));
    return nullptr;
  }
  return item;
}

PopUpMenu::PopUpMenu(QComboBox* popUp) : popUp_(popUp), group_(new QActionGroup(this)) {
  connect(this, &QMenu::aboutToShow, this, &PopUpMenu::refresh);
  // Filling the menu at once gives it entries before it is first opened.
  refresh();
}

void PopUpMenu::refresh() {
  clear();
  if (popUp_.isNull() || popUp_->count() == 0) {
    QAction* none = addAction(ToolbarDelegateText::tr("No Sources"));
    none->setEnabled(false);
    return;
  }
  for (int i = 0; i < popUp_->count(); ++i) {
    QAction* entry = addAction(popUp_->itemIcon(i), popUp_->itemText(i));
    entry->setCheckable(true);
    entry->setChecked(i == popUp_->currentIndex());
    group_->addAction(entry);
    connect(entry, &QAction::triggered, this, [this, i, text = popUp_->itemText(i)] {
      // The pop-up may have changed since the menu opened; a stale entry does nothing.
      if (popUp_.isNull() || i >= popUp_->count() || popUp_->itemText(i) != text) return;
      popUp_->setCurrentIndex(i);
      emit popUp_->activated(i);
    });
  }
}

}  // namespace fw
