/*
 * Keeps the list of sources offered beside the published ones and makes the frame source for a
 * chosen one. Reports from the PipeWire thread are queued to the main thread, where they change
 * the entries; each change of the list is told through listChanged(). Choosing goes out as an
 * identifier in chooseRequested(), and the pipeline comes back through the factory from
 * frameSources(). When a source fails, sourceProblem() takes a file's or the screen's entry out of
 * the list again. The entries are held without a lock, so they must be touched on the main thread
 * alone.
 */
#include "app/sources/SourceChoices.h"

#include "app/sources/CpuFrameSource.h"
#include "app/sources/SourceKinds.h"
#include "platform/foundation/SentenceTranslation.h"
#include "platform/foundation/SystemLog.h"
#include "sources/SourceSentences.h"
#include "sources/file/VideoFileSource.h"
#include "sources/pipewire/PipeWireStreamSource.h"
#include "sources/screencast/ScreenCastSource.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QMenu>
#include <QMetaObject>
#include <QStandardPaths>

namespace fw {

namespace {

// Gives the free function and the menu code below a translation context of their own.
class SourceChoicesText {
  Q_DECLARE_TR_FUNCTIONS(SourceChoicesText)
};

// The name filter of the file dialog: the containers GStreamer commonly reads.
QString videoFileFilter() {
  // The patterns go in through %1, so a translation cannot alter them. The two filters are joined
  // by the ;; that QFileDialog expects between filters.
  const QString patterns =
      QStringLiteral("*.mp4 *.m4v *.mkv *.webm *.mov *.avi *.ogv *.ogg *.mpg *.mpeg *.ts *.flv *.wmv *.y4m");
  //: The file dialog's filter; %1 is the list of file name patterns.
  return SourceChoicesText::tr("Videos (%1)").arg(patterns) + QStringLiteral(";;") +
         SourceChoicesText::tr("All Files (*)");
}

}  // namespace

SourceChoices::SourceChoices(Preferences& preferences, QObject* parent)
    : QObject(parent), preferences_(preferences) {}

// Members go in reverse order of declaration, which would end nodes_ after the entries its reports
// lead to; hence the explicit stop.
SourceChoices::~SourceChoices() {
  // The list's thread stops before the entries go.
  if (nodes_) nodes_->stop();
}

// A second call does nothing, also after a failed start, because nodes_ is set before the list is
// started. A failure is logged and leaves the other kinds of source working.
void SourceChoices::start() {
  if (nodes_) return;
  // Reports come on the PipeWire thread; the entries change on this one.
  std::weak_ptr<int> alive = alive_;
  // Wraps a piece of work so that it runs later on this object's thread. The work carries copies
  // of the node, id or text, as the report's own arguments are gone by then, and it is dropped if
  // alive_ has ended.
  auto onMain = [this, alive](auto work) {
    QMetaObject::invokeMethod(
        this,
        [alive, work] {
          if (alive.lock()) work();
        },
        Qt::QueuedConnection);
  };
  PipeWireNodeList::Handlers handlers;
  handlers.appeared = [this, onMain](const PipeWireNode& node) {
    onMain([this, node] { nodeAppeared(node); });
  };
  handlers.vanished = [this, onMain](std::uint32_t id) { onMain([this, id] { nodeVanished(id); }); };
  handlers.problem = [onMain](const std::string& why) {
    onMain([why] { systemLog(QStringLiteral("Framewell: ") + QString::fromStdString(why)); });
  };
  nodes_ = makePipeWireNodeList(std::move(handlers));
  if (Status started = nodes_->start(); !started) {
    systemLog(QStringLiteral("Framewell: PipeWire streams are not listed: ") +
              QString::fromStdString(started.error().message));
  }
}

// nodeOrder_ and nodeEntries_ hold the same ids: the map gives the description, the list the order
// of appearance. at() throws if they ever differ, so change both together.
ServerDescriptionList SourceChoices::servers(const ServerDescriptionList& published) const {
  ServerDescriptionList list = published;
  for (std::uint32_t id : nodeOrder_) list.append(nodeEntries_.at(id));
  list.append(files_);
  if (screen_) list.append(*screen_);
  return list;
}

// Handles new and changed nodes alike. A repeated report with an equal description emits nothing,
// so the list is not rebuilt for it; a changed one replaces the description and keeps its place.
void SourceChoices::nodeAppeared(const PipeWireNode& node) {
  const ServerDescription description = describePipeWireNode(node);
  auto it = nodeEntries_.find(node.id);
  if (it != nodeEntries_.end() && it->second == description) return;
  if (it == nodeEntries_.end()) nodeOrder_.append(node.id);
  nodeEntries_[node.id] = description;
  emit listChanged();
}

void SourceChoices::nodeVanished(std::uint32_t id) {
  // An id that was not listed ends here without a signal.
  if (nodeEntries_.erase(id) == 0) return;
  nodeOrder_.removeAll(id);
  emit listChanged();
}

// The returned factory runs each time a source is to be started. It passes descriptions of frame
// sharing, and a missing one, to `sharing`, and turns the others into a VideoSourceMaker for
// startCpuFrameSource(), which calls `problem` when the source cannot start or fails later.
FrameSourceFactory SourceChoices::frameSources(FrameSourceFactory sharing) {
  return [this, sharing = std::move(sharing)](
             const std::optional<ServerDescription>& description,
             FrameSource::NewFrameHandler handler) -> std::shared_ptr<FrameSource> {
    if (!description || sourceKind(*description) == SourceKind::FrameSharing)
      return sharing(description, std::move(handler));
    const ServerDescription& chosen = *description;
    // A source can report after this object has gone; the guarded pointer turns such a report into
    // nothing.
    QPointer<SourceChoices> self = this;
    auto problem = [self, chosen](const QString& sentence) {
      if (self) self->sourceProblem(chosen, sentence);
    };
    VideoSourceMaker make;
    switch (sourceKind(chosen)) {
      case SourceKind::PipeWire: {
        const std::string target = chosen.value(kPipeWireTargetKey).toString().toStdString();
        make = [target](SourceHandlers handlers) {
          PipeWireStreamSettings settings;
          settings.targetObject = target;
          return makePipeWireStreamSource(std::move(settings), std::move(handlers));
        };
        break;
      }
      case SourceKind::VideoFile: {
        const std::string path = chosen.value(kVideoFilePathKey).toString().toStdString();
        make = [path](SourceHandlers handlers) {
          return makeVideoFileSource({path, true}, std::move(handlers));
        };
        break;
      }
      case SourceKind::Screen: {
        ScreenCastSettings settings;
        // Read at each start, so a token that screenShared() stored during one sharing is offered
        // with the next request.
        settings.request.restoreToken = preferences_.stringValue(kScreenCastRestoreTokenKey);
        settings.shared = [self](const QString& name, const QString& token) {
          if (self) self->screenShared(name, token);
        };
        make = [settings](SourceHandlers handlers) {
          return makeScreenCastSource(settings, std::move(handlers));
        };
        break;
      }
      // Handled at the top of the function, so `make` is set whenever the switch is left; the case
      // is here to name each kind.
      case SourceKind::FrameSharing:
        break;
    }
    return startCpuFrameSource(make, handler, problem);
  };
}

// The patterns are looked up in the "SourceSentence" context, the one shareScreen() uses for the
// screen's first name.
QString translatedSourceSentence(const QString& english) {
  return translatedSentence(
      english, {sourceSentencePatterns(),
                [](const char* pattern) { return QCoreApplication::translate("SourceSentence", pattern); },
                placeholderIsSentence});
}

// Gets the sentence in English, logs it that way and compares its words below; it is translated
// for the user last. Translating it earlier would break the comparison in other languages.
void SourceChoices::sourceProblem(const ServerDescription& description, const QString& sentence) {
  const QString identifier = description.value(SyphonServerDescriptionUUIDKey).toString();
  // Both values go in with one arg() call, so a %2 inside the identifier or a %1 in the sentence
  // is not replaced in turn.
  systemLog(QStringLiteral("Framewell: %1: %2").arg(identifier, sentence));
  switch (sourceKind(description)) {
    case SourceKind::PipeWire:
      // A node that went away leaves the list by the registry's report, as a vanished source.
      if (sentence.contains(QLatin1String("went away"))) return;
      break;
    case SourceKind::VideoFile:
      // openVideoFile() lists an identifier once, so the search ends at the first match. Leaving
      // the loop at once also matters because removeAt() has shifted the entries.
      for (qsizetype i = 0; i < files_.size(); ++i) {
        if (files_[i].value(SyphonServerDescriptionUUIDKey) == identifier) {
          files_.removeAt(i);
          emit listChanged();
          break;
        }
      }
      break;
    case SourceKind::Screen:
      // Skipped when stopSharing() has already withdrawn the entry, so sharingChanged(false) is
      // not sent twice.
      if (screen_) {
        screen_.reset();
        emit listChanged();
        emit sharingChanged(false);
      }
      break;
    case SourceKind::FrameSharing:
      break;
  }
  emit problem(translatedSourceSentence(sentence));
}

// Stores the token even if the entry has been withdrawn meanwhile. An empty token leaves the
// stored one in place, and an empty name leaves the entry's name.
void SourceChoices::screenShared(const QString& name, const QString& restoreToken) {
  if (!restoreToken.isEmpty()) preferences_.setValue(kScreenCastRestoreTokenKey, restoreToken);
  if (!screen_ || name.isEmpty()) return;
  const ServerDescription renamed = describeScreen(translatedSourceSentence(name));
  if (renamed == *screen_) return;
  // The new description has the same fixed identifier, so a selection made by identifier still
  // finds the entry under its new name.
  screen_ = renamed;
  emit listChanged();
}

// While sharing, the entry is kept and the request to choose it is sent again.
void SourceChoices::shareScreen() {
  if (!screen_) {
    screen_ = describeScreen(QCoreApplication::translate("SourceSentence", kScreenName));
    // Goes out before chooseRequested(), so that a receiver finds the identifier in servers().
    emit listChanged();
    emit sharingChanged(true);
  }
  emit chooseRequested(screen_->value(SyphonServerDescriptionUUIDKey).toString());
}

void SourceChoices::stopSharing() {
  if (!screen_) return;
  screen_.reset();
  emit listChanged();
  emit sharingChanged(false);
}

// Opening a listed file again adds no entry but asks for it to be chosen once more. Files are
// compared by identifier, which holds the absolute path, so a relative and an absolute spelling of
// one path count as the same file.
void SourceChoices::openVideoFile(const QString& path) {
  const ServerDescription description = describeVideoFile(path);
  const QString identifier = description.value(SyphonServerDescriptionUUIDKey).toString();
  bool listed = false;
  for (const ServerDescription& file : files_)
    listed = listed || file.value(SyphonServerDescriptionUUIDKey) == identifier;
  if (!listed) {
    files_.append(description);
    emit listChanged();
  }
  emit chooseRequested(identifier);
}

void SourceChoices::chooseVideoFile(QWidget* window) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  const QString path = QFileDialog::getOpenFileName(window, SourceChoicesText::tr("Open Video File"), folder,
                                                    videoFileFilter());
  // The path is empty when the user cancels the dialog.
  if (!path.isEmpty()) openVideoFile(path);
}

// The new actions belong to `file`. In a menu that starts with Install, the result is Open Video
// File, Share Screen, Stop Sharing, a separator, then Install.
SourceChoices::MenuEntries SourceChoices::installMenuEntries(QMenu* file, QWidget* window) {
  MenuEntries entries;
  // Null for an empty menu, in which case insertActions() and insertSeparator() append.
  QAction* first = file->actions().isEmpty() ? nullptr : file->actions().first();
  entries.shareScreen = new QAction(SourceChoicesText::tr("Share Screen or Window\u2026"), file);
  entries.shareScreen->setObjectName(QStringLiteral("shareScreenAction"));
  connect(entries.shareScreen, &QAction::triggered, this, &SourceChoices::shareScreen);
  entries.stopSharing = new QAction(SourceChoicesText::tr("Stop Sharing"), file);
  entries.stopSharing->setObjectName(QStringLiteral("stopSharingAction"));
  // The signal below reports changes from now on; the state at this moment has to be set by hand.
  entries.stopSharing->setEnabled(sharing());
  connect(entries.stopSharing, &QAction::triggered, this, &SourceChoices::stopSharing);
  connect(this, &SourceChoices::sharingChanged, entries.stopSharing, &QAction::setEnabled);
  entries.openVideoFile = new QAction(SourceChoicesText::tr("Open Video File\u2026"), file);
  entries.openVideoFile->setObjectName(QStringLiteral("openVideoFileAction"));
  entries.openVideoFile->setShortcut(QKeySequence::Open);
  QPointer<QWidget> parent = window;
  connect(entries.openVideoFile, &QAction::triggered, this, [this, parent] { chooseVideoFile(parent); });
  file->insertActions(first, {entries.openVideoFile, entries.shareScreen, entries.stopSharing});
  file->insertSeparator(first);
  return entries;
}

}  // namespace fw
