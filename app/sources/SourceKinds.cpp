/*
 * Translates between the kinds of source and the description maps of the source list. The three
 * describe functions write a kind string that sourceKind() reads back, so both sides must use the
 * same spelling. Identifiers carry a prefix or a fixed word for their kind, which keeps the kinds
 * apart.
 */
#include "app/sources/SourceKinds.h"

#include <QFileInfo>

namespace fw {

// A missing or unknown kind string counts as frame sharing.
SourceKind sourceKind(const ServerDescription& description) {
  const QString kind = description.value(kSourceKindKey).toString();
  if (kind == QLatin1String("PipeWire")) return SourceKind::PipeWire;
  if (kind == QLatin1String("Screen")) return SourceKind::Screen;
  if (kind == QLatin1String("VideoFile")) return SourceKind::VideoFile;
  return SourceKind::FrameSharing;
}

ServerDescription describePipeWireNode(const PipeWireNode& node) {
  // Serial 812 gives the target "812" and the identifier "pipewire:812"; with serial 0 a node
  // named cam gives "cam" and "pipewire:cam".
  const QString target =
      node.serial != 0 ? QString::number(node.serial) : QString::fromStdString(node.nodeName);
  return {{SyphonServerDescriptionNameKey, QString::fromStdString(node.name)},
          {SyphonServerDescriptionAppNameKey, QString::fromStdString(node.appName)},
          {SyphonServerDescriptionUUIDKey, QStringLiteral("pipewire:") + target},
          {kSourceKindKey, QStringLiteral("PipeWire")},
          {kPipeWireTargetKey, target}};
}

ServerDescription describeVideoFile(const QString& path) {
  // Made absolute against the current folder, but symbolic links are not resolved: a link and its
  // target are two entries.
  const QString absolute = QFileInfo(path).absoluteFilePath();
  return {{SyphonServerDescriptionNameKey, QFileInfo(path).fileName()},
          {SyphonServerDescriptionAppNameKey, QString()},
          {SyphonServerDescriptionUUIDKey, QStringLiteral("file:") + absolute},
          {kSourceKindKey, QStringLiteral("VideoFile")},
          {kVideoFilePathKey, absolute}};
}

ServerDescription describeScreen(const QString& name) {
  return {{SyphonServerDescriptionNameKey, name},
          {SyphonServerDescriptionAppNameKey, QString()},
          {SyphonServerDescriptionUUIDKey, QStringLiteral("screen")},
          {kSourceKindKey, QStringLiteral("Screen")}};
}

}  // namespace fw
