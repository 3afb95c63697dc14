#pragma once

// The sources beside frame sharing as the source list holds them: server descriptions with the
// usual name, application name and identifier, and a kind that says which road they take.

#include "platform/sharing/ServerDescription.h"
#include "sources/pipewire/PipeWireNodes.h"

#include <QString>

#include <optional>

namespace fw {

enum class SourceKind { FrameSharing, PipeWire, Screen, VideoFile };

// Keys beside the frame-sharing ones. A description without kSourceKindKey is frame sharing's.
inline const QString kSourceKindKey = QStringLiteral("FramewellSourceKind");
inline const QString kPipeWireTargetKey = QStringLiteral("FramewellPipeWireTarget");  // object.serial
inline const QString kVideoFilePathKey = QStringLiteral("FramewellVideoFilePath");

SourceKind sourceKind(const ServerDescription& description);

// Listed by the node's name and its program's name; told apart by its serial (never reused while
// the daemon runs).
ServerDescription describePipeWireNode(const PipeWireNode& node);
// Listed by the file's name; one entry per path.
ServerDescription describeVideoFile(const QString& path);
// The shared screen or window, named after what is shared ("Screen" until the desktop says).
ServerDescription describeScreen(const QString& name);

}  // namespace fw
