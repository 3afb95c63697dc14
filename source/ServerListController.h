#pragma once

#include "platform/foundation/Preferences.h"
#include "platform/sharing/Syphon.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>

#include <cstdint>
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
// - a selected server that vanishes leaves no selection until a server of the same name and
//   application name is published again (its publisher restarted), which is picked; a server of
//   those names that was listed when the selected one vanished is another source and is not
//   picked (until it too vanishes and is published again);
// - otherwise, while nothing has been selected yet in this session, the first server is picked.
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

  // The selected source's frame size and measured rate (0 while unknown), for its description.
  void setSelectedSourceFormat(std::uint64_t width, std::uint64_t height, std::uint64_t fps);
  // What tells the server at `index` apart from others of the same names: its whole display
  // name, its size and rate while it is the selected one, since when it is listed, and its id.
  QString toolTip(int index) const;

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
  // Name and application name of the server selected last in this session, by the user or not;
  // cleared when the user chooses no server.
  std::optional<std::pair<QString, QString>> lastSelected_;
  // Identifiers of the servers listed when the selection vanished, while they stay listed: they
  // are not the vanished one's return.
  QSet<QString> standing_;
  // When each listed server was first seen in this listing.
  QHash<QString, QDateTime> listedSince_;
  std::uint64_t selectedWidth_ = 0, selectedHeight_ = 0, selectedFps_ = 0;
};

// Keeps `menu` listing the controller's servers by display name, in order, with the selection
// current and each entry's tool tip; the open list is wide enough for whole names (up to a
// limit), and the closed menu's tool tip adds the chosen name to its own. A choice in the menu
// becomes the controller's selection. Both must outlive the
// connection (the menu's lifetime ends it).
void bindServerMenu(QComboBox* menu, ServerListController* controller);

}  // namespace fw
