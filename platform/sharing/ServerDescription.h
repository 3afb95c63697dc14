#pragma once

// A server description: a dictionary with string keys. Two descriptions denote the same server
// when their identifier strings are equal.

#include <QList>
#include <QString>
#include <QVariantMap>

namespace fw {

using ServerDescription = QVariantMap;
using ServerDescriptionList = QList<ServerDescription>;

inline const QString SyphonServerDescriptionNameKey = QStringLiteral("SyphonServerDescriptionNameKey");
inline const QString SyphonServerDescriptionAppNameKey = QStringLiteral("SyphonServerDescriptionAppNameKey");
inline const QString SyphonServerDescriptionUUIDKey = QStringLiteral("SyphonServerDescriptionUUIDKey");

}  // namespace fw
