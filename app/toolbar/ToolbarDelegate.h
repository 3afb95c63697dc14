#pragma once

#include "app/toolbar/ToolbarItem.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

namespace fw {

// Item identifiers of the main window's toolbar.
inline const QString kServersMenuItemIdentifier = QStringLiteral("ServersMenuItemIdentifier");
inline const QString kStatusItemIdentifier = QStringLiteral("StatusItemIdentifier");
inline const QString kFixedWidthItemIdentifier = QStringLiteral("FixedWidthItemIdentifier");
inline const QString kMirrorEnableIdentifier = QStringLiteral("MirrorEnableIdentifier");
// A space that takes up the width nobody else wants. The toolbar makes these items itself; the
// delegate only names them in its lists.
inline const QString kToolbarFlexibleSpaceItemIdentifier =
    QStringLiteral("ToolbarFlexibleSpaceItemIdentifier");

// Rounds the corners of the status box. The radius is also kept as the "cornerRadius" property.
void setCornerRadius(QLabel* box, int radius);

// Turns the main window's three toolbar controls into toolbar items. The controls are made by
// the main window and must outlive the toolbar's use of them; a control that is destroyed reads
// as not connected. Main thread only.
//
// Item sizes come from the source pop-up's size at the moment the delegate is made: give the
// pop-up its intended size (for example resize(300, 26)) before making the delegate; a pop-up
// that was never resized counts as kDefaultServersMenuWidth wide and its size hint high.
// Reading the size once keeps items the same however often the toolbar rebuilds them after it
// has laid the pop-up out at another width.
class ToolbarDelegate {
 public:
  static constexpr int kDefaultServersMenuWidth = 300;

  ToolbarDelegate(QComboBox* availableServersMenu, QLabel* statusBox, QCheckBox* mirrorEnable);

  QStringList toolbarDefaultItemIdentifiers() const;
  QStringList toolbarAllowedItemIdentifiers() const;

  // A new item for `itemIdentifier`, or null (with "Unexpect toolbar item <id>" in the system
  // log) for an identifier that is none of the four of this toolbar. The same item is built
  // whether or not it will be inserted into the toolbar; `willBeInserted` is not consulted.
  std::unique_ptr<ToolbarItem> toolbar_itemForItemIdentifier(const QString& itemIdentifier,
                                                             bool willBeInserted) const;

  QComboBox* availableServersMenu() const { return availableServersMenu_; }
  QLabel* statusBox() const { return statusBox_; }
  QCheckBox* mirrorEnable() const { return mirrorEnable_; }

 private:
  QPointer<QComboBox> availableServersMenu_;
  QPointer<QLabel> statusBox_;
  QPointer<QCheckBox> mirrorEnable_;
  QRect serversMenuFrame_;
};

// A menu that lists the entries of a pop-up and, when one is chosen, selects it in the pop-up
// exactly as a choice made in the pop-up itself would (currentIndexChanged, then activated).
// It reads the pop-up each time it opens.
class PopUpMenu : public QMenu {
  Q_OBJECT
 public:
  explicit PopUpMenu(QComboBox* popUp);
  // Rebuilds the entries from the pop-up now; done on every aboutToShow.
  void refresh();

 private:
  QPointer<QComboBox> popUp_;
  QActionGroup* group_;  // child of this menu
};

}  // namespace fw
