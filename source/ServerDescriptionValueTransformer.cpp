/*
 * Builds display names for servers from their description maps. Both transformedValue overloads
 * send each element through displayName, which reads its two fields with descriptionText, so
 * absent or wrongly typed entries are handled in one place.
 */
#include "source/ServerDescriptionValueTransformer.h"

#include <QCoreApplication>

namespace fw {

QString descriptionText(const ServerDescription& description, const QString& key) {
  const QVariant value = description.value(key);
  // toString() would also convert a number, so the type is checked first: 42 gives an empty
  // string, not "42".
  return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QString ServerDescriptionValueTransformer::displayName(const ServerDescription& description) {
  QString name = descriptionText(description, SyphonServerDescriptionNameKey);
  QString app = descriptionText(description, SyphonServerDescriptionAppNameKey);
  // Only the literal passes through arg(), so a "%1" inside the server's name stays as it is.
  if (!app.isEmpty() && !name.isEmpty()) return name + QStringLiteral(" - %1").arg(app);
  if (!app.isEmpty()) return app;
  if (!name.isEmpty()) return name;
  return QCoreApplication::translate("ServerDescriptionValueTransformer", "Untitled Server");
}

QStringList ServerDescriptionValueTransformer::transformedValue(
    const ServerDescriptionList& descriptions) const {
  QStringList names;
  names.reserve(descriptions.size());
  for (const ServerDescription& description : descriptions) names << displayName(description);
  return names;
}

QVariant ServerDescriptionValueTransformer::transformedValue(const QVariant& value) const {
  if (value.typeId() == QMetaType::fromType<ServerDescriptionList>().id()) {
    return transformedValue(value.value<ServerDescriptionList>());
  }
  if (value.typeId() != QMetaType::QVariantList) return {};
  const QVariantList items = value.toList();
  QStringList names;
  names.reserve(items.size());
  for (const QVariant& item : items) {
    // A bad element still yields a name, so name i keeps matching item i.
    names << displayName(item.typeId() == QMetaType::QVariantMap ? item.toMap() : ServerDescription());
  }
  return names;
}

}  // namespace fw
