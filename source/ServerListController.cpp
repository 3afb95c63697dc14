#include "source/ServerListController.h"

#include "source/ServerDescriptionValueTransformer.h"
#include "source/ServerIdentifier.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLocale>
#include <QStyle>
#include <QSet>
#include <QSignalBlocker>

#include <algorithm>
#include <utility>

namespace fw {

ServerListController::ServerListController(Preferences& preferences, QObject* parent)
    : QObject(parent), preferences_(preferences) {}

ServerDescriptionList ServerListController::selectedObjects() const {
  if (!selected_) return {};
  return {*selected_};
}

int ServerListController::indexOfIdentifier(const QString& identifier) const {
  for (int i = 0; i < content_.size(); ++i) {
    // A server without an identifier yields an empty optional, which equals no string, so it is
    // never matched here.
    if (serverIdentifier(content_[i]) == identifier) return i;
  }
  return -1;
}

int ServerListController::indexOfRemembered() const {
  if (!preferences_.hasStoredValue(kLastSourceNameKey) &&
      !preferences_.hasStoredValue(kLastSourceAppNameKey)) {
    return -1;
  }
  return indexOfNamed(preferences_.stringValue(kLastSourceNameKey),
                      preferences_.stringValue(kLastSourceAppNameKey));
}

int ServerListController::indexOfNamed(const QString& name, const QString& app) const {
  for (int i = 0; i < content_.size(); ++i) {
    const std::optional<QString> id = serverIdentifier(content_[i]);
    if (id && standing_.contains(*id)) continue;
    if (descriptionText(content_[i], SyphonServerDescriptionNameKey) == name &&
        descriptionText(content_[i], SyphonServerDescriptionAppNameKey) == app) {
      return i;
    }
  }
  return -1;
}

void ServerListController::setContent(const ServerDescriptionList& servers) {
  const ServerDescriptionList previous = std::exchange(content_, servers);
  const std::optional<QString> current = selected_ ? serverIdentifier(*selected_) : std::nullopt;
  int next = -1;
  if (current) next = indexOfIdentifier(*current);
  // The selected server is gone: those listed beside it are other sources, not its return.
  if (current && next < 0) {
    for (const ServerDescription& d : previous) {
      if (const std::optional<QString> id = serverIdentifier(d); id && *id != *current) standing_.insert(*id);
    }
  }
  // One that goes and is published again is a newcomer.
  QSet<QString> listed;
  for (const ServerDescription& d : content_) {
    if (const std::optional<QString> id = serverIdentifier(d)) listed.insert(*id);
  }
  standing_.intersect(listed);
  const QDateTime now = QDateTime::currentDateTime();
  for (auto it = listedSince_.begin(); it != listedSince_.end();)
    it = listed.contains(it.key()) ? std::next(it) : listedSince_.erase(it);
  for (const QString& id : listed)
    if (!listedSince_.contains(id)) listedSince_.insert(id, now);
  if (!chosenByUser_) {
    const int remembered = indexOfRemembered();
    if (remembered >= 0) {
      next = remembered;
      chosenByUser_ = true;
    }
  }
  if (next < 0 && lastSelected_) next = indexOfNamed(lastSelected_->first, lastSelected_->second);
  if (next < 0 && !everSelected_ && !content_.isEmpty()) next = 0;
  if (next < 0) chosenByUser_ = false;
  // The menu reads the index while it rebuilds, so the selection is settled first.
  const bool changed = select(next);
  emit contentChanged();
  if (changed) emit selectionChanged();
}

void ServerListController::selectByUser(int index) {
  if (index >= 0 && index < content_.size()) {
    const ServerDescription& chosen = content_[index];
    preferences_.setValue(kLastSourceNameKey, descriptionText(chosen, SyphonServerDescriptionNameKey));
    preferences_.setValue(kLastSourceAppNameKey, descriptionText(chosen, SyphonServerDescriptionAppNameKey));
    preferences_.sync();
    chosenByUser_ = true;
  } else {
    index = -1;
    chosenByUser_ = false;
    // Without this, the next setContent() could pick the dismissed server again by its last names.
    // The stored preference is left as it is.
    lastSelected_.reset();
  }
  if (select(index)) emit selectionChanged();
}

void ServerListController::setSelectedSourceFormat(std::uint64_t width, std::uint64_t height,
                                                   std::uint64_t fps) {
  if (width == selectedWidth_ && height == selectedHeight_ && fps == selectedFps_) return;
  selectedWidth_ = width;
  selectedHeight_ = height;
  selectedFps_ = fps;
  emit contentChanged();
}

QString ServerListController::toolTip(int index) const {
  if (index < 0 || index >= content_.size()) return {};
  const ServerDescription& d = content_[index];
  QStringList lines{ServerDescriptionValueTransformer::displayName(d)};
  if (index == selectionIndex_ && selectedWidth_ != 0 && selectedHeight_ != 0) {
    lines << tr("%1 x %2 pixels, %3 frames a second")
                 .arg(selectedWidth_)
                 .arg(selectedHeight_)
                 .arg(selectedFps_);
  }
  const std::optional<QString> id = serverIdentifier(d);
  if (id && listedSince_.contains(*id)) {
    const QDateTime since = listedSince_.value(*id);
    const QLocale locale;
    lines << tr("Listed since %1")
                 .arg(locale.toString(since,
                                      locale.dateFormat(QLocale::ShortFormat) + QStringLiteral(" HH:mm:ss")));
  }
  if (id) lines << tr("Server %1").arg(*id);
  return lines.join(QLatin1Char('\n'));
}

bool ServerListController::select(int index) {
  std::optional<ServerDescription> next;
  if (index >= 0 && index < content_.size()) {
    next = content_[index];
    everSelected_ = true;
    standing_.clear();
    lastSelected_ = {descriptionText(*next, SyphonServerDescriptionNameKey),
                     descriptionText(*next, SyphonServerDescriptionAppNameKey)};
  } else {
    index = -1;
  }
  selectionIndex_ = index;
  // Whole descriptions are compared, so new details of the same server count as a change. A server
  // that only moved in the list updates the index and returns false; setContent() emits
  // contentChanged() regardless, which refreshes the menu.
  if (next == selected_) return false;
  selected_ = std::move(next);
  return true;
}

namespace {

// The open list is never made wider than this for a long name (pixels).
constexpr int kMaxListWidth = 560;
// The menu's own tool tip, kept before the chosen name is added to it.
constexpr const char* kBaseToolTip = "fwBaseToolTip";

}  // namespace

void bindServerMenu(QComboBox* menu, ServerListController* controller) {
  auto refresh = [menu, controller] {
    const QSignalBlocker block(menu);
    const QStringList names = ServerDescriptionValueTransformer().transformedValue(controller->content());
    bool same = menu->count() == names.size();
    for (int i = 0; same && i < names.size(); ++i) same = menu->itemText(i) == names[i];
    const bool open = menu->view()->isVisible();
    if (!same) {
      menu->clear();
      menu->addItems(names);
    }
    menu->setCurrentIndex(controller->selectionIndex());
    int widest = 0;
    for (int i = 0; i < names.size(); ++i) {
      menu->setItemData(i, controller->toolTip(i), Qt::ToolTipRole);
      widest = std::max(widest, menu->fontMetrics().horizontalAdvance(names[i]));
    }
    // Whole names in the open list, up to a width that leaves the screen usable; longer ones are
    // cut in the middle and are whole in their tool tips.
    QAbstractItemView* list = menu->view();
    list->setTextElideMode(Qt::ElideMiddle);
    const int frame = list->frameWidth() * 2 + list->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                      menu->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 2;
    list->setMinimumWidth(std::min(widest + frame, kMaxListWidth));
    // Qt widens the open list to its longest entry, up to the screen's width: held to the limit
    // (or the menu's own width) by the list's container.
    if (QWidget* container = list->parentWidget())
      container->setMaximumWidth(std::max(kMaxListWidth, menu->width()));
    if (!menu->property(kBaseToolTip).isValid()) menu->setProperty(kBaseToolTip, menu->toolTip());
    const QString base = menu->property(kBaseToolTip).toString();
    const QString current = menu->currentIndex() >= 0 ? menu->currentText() : QString();
    menu->setToolTip(current.isEmpty() ? base
                     : base.isEmpty()  ? current
                                       : base + QLatin1Char('\n') + current);
    // An open list keeps the height it opened with: laid out again for the rows it has now, or
    // closed when none is left.
    if (open && !same) {
      menu->hidePopup();
      if (!names.isEmpty()) menu->showPopup();
    }
  };
  QObject::connect(controller, &ServerListController::contentChanged, menu, refresh);
  QObject::connect(controller, &ServerListController::selectionChanged, menu, refresh);
  QObject::connect(menu, &QComboBox::activated, controller, &ServerListController::selectByUser);
  refresh();
}

}  // namespace fw
