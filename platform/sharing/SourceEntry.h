#pragma once

// Reading the sources folder: validation of one entry and a scan of the whole folder. Used by
// the server directory; separate so that tests can feed it hostile entries directly.

#include "platform/sharing/Syphon.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace fw::sharing {

// The description in the bytes of entry "<fileId>.json", or nothing with `error` set when the
// entry is not well-formed UTF-8 JSON of a known version, its id is not a plain token or differs
// from the file name, or a name is too long.
std::optional<ServerDescription> parseSourceEntry(const QByteArray& bytes, const QString& fileId,
                                                  QString* error);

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
