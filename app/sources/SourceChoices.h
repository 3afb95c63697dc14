#pragma once

// The sources a user can choose besides the published ones: the video streams of other programs
// on PipeWire, the screen or a window shared through the desktop's portal, and video files; the
// File menu's entries for the last two; the frame sources the pipeline makes for each.

#include "pipeline/FrameSource.h"
#include "platform/foundation/Preferences.h"
#include "platform/sharing/ServerDescription.h"
#include "sources/pipewire/PipeWireNodes.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>

class QAction;
class QMenu;

namespace fw {

// A sentence of a source (SourceSentences.h) in the user's language, the names and reasons in it
// kept (and translated too when they are such sentences themselves). Any other text comes back
// as it is.
QString translatedSourceSentence(const QString& english);

// Main thread only. Its entries come after the published sources: PipeWire nodes in the order
// they appeared, then opened files, then the shared screen.
class SourceChoices : public QObject {
  Q_OBJECT
 public:
  // Preference key of the portal's restore token: the next request offers the same choice.
  static inline const QString kScreenCastRestoreTokenKey = QStringLiteral("ScreenCastRestoreToken");

  // `preferences` must outlive this.
  explicit SourceChoices(Preferences& preferences, QObject* parent = nullptr);
  ~SourceChoices() override;

  // Starts listing the PipeWire nodes (a machine without PipeWire lists none; the log says so).
  void start();

  // `published` (the frame-sharing directory's servers) followed by this object's entries.
  ServerDescriptionList servers(const ServerDescriptionList& published) const;

  // Frame sources: this object's kinds for its descriptions, `sharing` for the rest (and for no
  // selection). The factory refers to this object, which must outlive it.
  FrameSourceFactory frameSources(FrameSourceFactory sharing);

  // Adds the screen entry and asks for it to be chosen; the portal asks the user once the
  // pipeline starts it. Nothing when sharing already.
  void shareScreen();
  // Withdraws the screen entry: the portal's session ends with its source.
  void stopSharing();
  bool sharing() const { return screen_.has_value(); }
  // Lists the file (once per path) and asks for it to be chosen.
  void openVideoFile(const QString& path);
  // Asks for a file with the desktop's file dialog, parented to `window`.
  void chooseVideoFile(QWidget* window);

  // File menu entries: Share Screen or Window…, Stop Sharing, Open Video File…, put at the top
  // of `file`, and the source pop-up's last entry (the same Share Screen action).
  struct MenuEntries {
    QAction* shareScreen = nullptr;
    QAction* stopSharing = nullptr;
    QAction* openVideoFile = nullptr;
  };
  MenuEntries installMenuEntries(QMenu* file, QWidget* window);

 signals:
  // servers() gives another list.
  void listChanged();
  // The entry with this identifier is to be chosen, as if by the user.
  void chooseRequested(const QString& identifier);
  // One sentence for the user, in their language: why a source of this object's cannot play.
  void problem(const QString& sentence);
  void sharingChanged(bool sharing);

 private:
  void nodeAppeared(const PipeWireNode& node);
  void nodeVanished(std::uint32_t id);
  void sourceProblem(const ServerDescription& description, const QString& sentence);
  void screenShared(const QString& name, const QString& restoreToken);

  Preferences& preferences_;
  std::unique_ptr<PipeWireNodeList> nodes_;
  std::map<std::uint32_t, ServerDescription> nodeEntries_;
  QList<std::uint32_t> nodeOrder_;
  ServerDescriptionList files_;
  std::optional<ServerDescription> screen_;
  // Tells the PipeWire thread's queued reports whether this object still exists.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace fw
