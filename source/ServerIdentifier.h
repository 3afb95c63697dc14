#pragma once

#include "platform/sharing/Syphon.h"

#include <QString>

#include <optional>

namespace fw {

// The identifier of a description: the text under SyphonServerDescriptionUUIDKey, or nothing
// when that entry is missing or not text.
std::optional<QString> serverIdentifier(const ServerDescription& description);
// The identifier of the last description of a selection; nothing for a null or empty one.
std::optional<QString> lastServerIdentifier(const std::optional<ServerDescriptionList>& selection);

}  // namespace fw
