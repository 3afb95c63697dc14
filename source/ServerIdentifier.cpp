/*
 * Reads a server's identity as optional text, keeping a missing identifier distinct from an empty
 * one.
 */
#include "source/ServerIdentifier.h"

namespace fw {

std::optional<QString> serverIdentifier(const ServerDescription& description) {
  const auto it = description.constFind(SyphonServerDescriptionUUIDKey);
  // The end check must come first: an end iterator cannot be dereferenced.
  if (it == description.constEnd() || it->typeId() != QMetaType::QString) return std::nullopt;
  return it->toString();
}

std::optional<QString> lastServerIdentifier(const std::optional<ServerDescriptionList>& selection) {
  if (!selection || selection->isEmpty()) return std::nullopt;
  return serverIdentifier(selection->constLast());
}

}  // namespace fw
