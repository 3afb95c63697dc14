#pragma once

#include "platform/foundation/Posix.h"

#include <QMap>
#include <QString>

#include <optional>

namespace fw {

// The files of the Downloads folder that could be the package `fileName`, as they were when its
// download was started: the name itself and the numbered copies browsers make when the name is
// taken ("name(1).pkg", "name (1).pkg"), each with its stamp. What is there already is never
// taken for the fresh download.
class DownloadsSnapshot {
 public:
  // Looks at `downloadsDir` now. The name comes from a web page; see downloadedPackagePath().
  static DownloadsSnapshot take(const QString& downloadsDir, const QString& fileName);

  // The stamp a file of that name had, or nothing when it was not there.
  std::optional<posix::FileStamp> stampOf(const QString& name) const;

 private:
  QMap<QString, posix::FileStamp> stamps_;
};

// The downloaded package: among `fileName` and its numbered copies in `downloadsDir`, the regular
// files inside that folder (symbolic links resolved) that appeared or changed since `before`
// was taken; of several, the one changed last. Gives its canonical path, or nothing. Either way
// one line in the log says which file was chosen and why, or why none was. The name comes from
// a web page: empty names, "." and "..", and names with a slash are refused.
std::optional<QString> downloadedPackagePath(const QString& downloadsDir, const QString& fileName,
                                             const DownloadsSnapshot& before);

}  // namespace fw
