#include "source/ServerListController.h"

#include "source/ServerDescriptionValueTransformer.h"
#include "source/ServerIdentifier.h"

#include <QComboBox>
#include <QSet>
#include <QSignalBlocker>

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
    lastSelected_.reset();
  }
  if (select(index)) emit selectionChanged();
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
  if (next == selected_) return false;
  selected_ = std::move(next);
  return true;
}

void bindServerMenu(QComboBox* menu, ServerListController* controller) {
  auto refresh = [menu, controller] {
    const QSignalBlocker block(menu);
    const QStringList names = ServerDescriptionValueTransformer().transformedValue(controller->content());
    bool same = menu->count() == names.size();
    for (int i = 0; same && i < names.size(); ++i) same = menu->itemText(i) == names[i];
    if (!same) {
      menu->clear();
      menu->addItems(names);
    }
    menu->setCurrentIndex(controller->selectionIndex());
  };
  QObject::connect(controller, &ServerListController::contentChanged, menu, refresh);
  QObject::connect(controller, &ServerListController::selectionChanged, menu, refresh);
  QObject::connect(menu, &QComboBox::activated, controller, &ServerListController::selectByUser);
  refresh();
}

}  // namespace fw
