#pragma once

#include "platform/foundation/Expected.h"
#include "platform/foundation/WebPage.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

namespace fw {

// Scheme and host of the site that serves the camera plug-in's releases. Package links on the
// release page are site-relative paths; this prefix makes them absolute.
inline constexpr char kReleaseHostBaseAddress[] = "https://github.com";

// The link to an installer package on the release page. Compiled case-insensitively, with
// Unicode character properties and every Unicode line break ending a line.
inline constexpr char kReleaseLinkPattern[] =
    R"(/kelvane/obs-mac-virtualcam/releases/download/([a-zA-Z0-9/\s_\\.\-\(\):])+(.pkg))";

// The newest package found on the release page: its absolute address and its version. Both
// present, or both absent when no package link qualified.
struct DiscoveryResult {
  std::optional<QString> packageAddress;
  std::optional<QString> version;

  bool found() const { return packageAddress.has_value() && version.has_value(); }
  friend bool operator==(const DiscoveryResult&, const DiscoveryResult&) = default;
};

// Reads the release page named by "OBSDownloadURL" in the information table (Info::main())
// and scans it with scanReleasePage(). Blocks the calling thread for the read (see
// WebFetchLimits for how long at most). Any thread. An error, saying why, when there is no
// release page to read (no setting) or it cannot be read (readWebPageAsUTF8); nothing is logged
// for either.
Expected<DiscoveryResult> getOBSVirtCamMostRecentURLandVersion();

// The same for an explicit release page address; a read ended by `stop` is an error too.
Expected<DiscoveryResult> getOBSVirtCamMostRecentURLandVersion(
    const std::optional<QString>& releasePageAddress, const WebFetchLimits& limits = {},
    std::stop_token stop = {});

// Picks the newest package out of the text of a release page. Links with "." or ".." segments
// (see hasDotSegment) are refused first, counted in one line at the end. Each qualifying link
// is logged, then "Set New Version to <v>" when it becomes the newest, "Ignore Version to <v>"
// when it is not newer, or "Error processing string <link>" when no version can be cut out of
// it. Links are taken in text order; of equal versions the first stays. The lines go to the
// system log (systemLog), or to `log`.
DiscoveryResult scanReleasePage(const QString& pageText);
DiscoveryResult scanReleasePage(const QString& pageText, const std::function<void(const QString&)>& log);

// True when a browser would find a "." or ".." segment in `path`: segments separated by "/" or
// a backslash, tabs and line breaks dropped, "%2e" read as ".".
bool hasDotSegment(const QString& path);

// Every match of the link pattern in `pageText`, in text order, before any test.
QStringList matchReleaseLinks(const QString& pageText);

// Dotted versions compared component by component as integers (see componentIntegerValue);
// a missing component counts as 0. -1 when `first` is older than `second`, +1 when newer, 0
// when equal ("1.2" equals "1.2.0"; "1.10" is newer than "1.9").
std::int64_t compareVersion(const QString& first, const QString& second);

// The integer a version component stands for: leading white space skipped, an optional sign,
// then decimal digits up to the first other character; no digits give 0; values beyond the
// 64-bit range saturate at its ends.
std::int64_t componentIntegerValue(QStringView component);

}  // namespace fw
