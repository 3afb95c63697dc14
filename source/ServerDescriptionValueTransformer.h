#pragma once

#include "platform/sharing/Syphon.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace fw {

// The text under `key` of a description; a missing or non-text entry gives an empty string.
QString descriptionText(const ServerDescription& description, const QString& key);

// Turns the server list into the names the source pop-up shows. Stateless; any thread.
class ServerDescriptionValueTransformer {
 public:
  static QMetaType transformedValueClass() { return QMetaType::fromType<QString>(); }
  static bool allowsReverseTransformation() { return false; }

  // A list (of descriptions) gives a list of display names in the same order; anything else,
  // null included, gives a null QVariant. An element that is no description shows as
  // "Untitled Server".
  QVariant transformedValue(const QVariant& value) const;
  QStringList transformedValue(const ServerDescriptionList& descriptions) const;

  // "Name - App", "App", "Name" or "Untitled Server"; a missing or non-text entry counts as empty.
  static QString displayName(const ServerDescription& description);
};

}  // namespace fw
