#pragma once

#include "platform/foundation/Preferences.h"
#include "platform/sharing/Syphon.h"

#include <QObject>

#include <optional>
#include <utility>

class QComboBox;

namespace fw {

// The published servers and the user's choice among them, in the order the directory lists
// them. At most one server is selected.
//
// Selection policy, applied whenever the content changes:
// - a selected server that is still published stays selected (its description refreshed);
// - the source the user chose last (name and application name, kept in the preferences across
//   launches) is picked whenever it is published and the selection was not the user's own
//   choice in this session, also after its publisher restarted under a new identifier;
// - while nothing is selected, the source selected last in this session (name and application
//   name) is picked again when it comes back, so that a restarted publisher is served again
//   even when it had been picked without the user's choice;
// - otherwise, while nothing has been selected yet in this session, the first server is picked;
// - a selected server that vanishes leaves no selection.
// Main thread only.
class ServerListController : public QObject {
  Q_OBJECT
 public:
  // Preference keys of the remembered source.
  static inline const QString kLastSourceNameKey = QStringLiteral("LastSourceName");
  static inline const QString kLastSourceAppNameKey = QStringLiteral("LastSourceAppName");

  // `preferences` must outlive the controller.
  explicit ServerListController(Preferences& preferences, QObject* parent = nullptr);

  const ServerDescriptionList& content() const { return content_; }
  void setContent(const ServerDescriptionList& servers);

  // Index of the selected server in content(), or -1.
  int selectionIndex() const { return selectionIndex_; }
  // The selected descriptions: one, or none.
  ServerDescriptionList selectedObjects() const;

  // A choice made by the user (the pop-up); remembered in the preferences. An index outside
  // the content clears the selection.
  void selectByUser(int index);

 signals:
  void contentChanged();
  // The selected description changed (another server, no server, or a new description of the
  // same server).
  void selectionChanged();

 private:
  // Settles the selection; true when the selected description changed.
  bool select(int index);
  int indexOfIdentifier(const QString& identifier) const;
  int indexOfRemembered() const;
  int indexOfNamed(const QString& name, const QString& app) const;

  Preferences& preferences_;
  ServerDescriptionList content_;
  int selectionIndex_ = -1;
  std::optional<ServerDescription> selected_;
  bool everSelected_ = false;
  bool chosenByUser_ = false;
  // Name and application name of the last selected server in this session.
  std::optional<std::pair<QString, QString>> lastSelectedSource_;
};

// Keeps `menu` listing the controller's servers by display name, in order, with the selection
// current; a choice in the menu becomes the controller's selection. Both must outlive the
// connection (the menu's lifetime ends it).
void bindServerMenu(QComboBox* menu, ServerListController* controller);

}  // namespace fw
