#pragma once

// Reading the sources folder: validation of one entry and a scan of the whole folder. Used by
// the server directory; the parser is a plain function over bytes.

#include "platform/foundation/Expected.h"
#include "platform/sharing/ServerDescription.h"

#include <QByteArray>
#include <QString>

#include <utility>

namespace fw::sharing {

// The description in the bytes of entry "<fileId>.json". Fails with the reason when the entry
// is not well-formed UTF-8 JSON of a known version, its id is not a server id or differs from
// the file name, or a name is too long.
Expected<ServerDescription> parseSourceEntry(const QByteArray& bytes, const QString& fileId);

struct ScannedEntry {
  QString id;
  ServerDescription description;
  qint64 modified = 0;  // nanoseconds, to order entries that appear together
};

struct ScanResult {
  QList<ScannedEntry> entries;
  // One line per entry that was refused, with the reason; `key` identifies the entry's version
  // so that callers can report each bad entry once.
  QList<std::pair<QString, QString>> refused;  // (key, diagnostic)
};

// Lists the live entries of `folder`. Entries whose publisher no longer holds their lock are
// stale: they are removed, with their socket, when `removeStale` is set, and never listed.
ScanResult scanSourcesFolder(const QString& folder, bool removeStale);

}  // namespace fw::sharing
