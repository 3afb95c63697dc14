#include "installer/ReleaseDiscovery.h"

#include "platform/foundation/Info.h"
#include "platform/foundation/SystemLog.h"

#include <QRegularExpression>
#include <QUrl>

#include <limits>
#include <stdexcept>

namespace fw {

namespace {

// The link pattern as PCRE2 runs it. Two adjustments keep the matches exactly those of the
// pattern as written, on every page:
// - "(*ANY)" makes every Unicode line break (CR, LF, VT, FF, NEL, LS, PS) a line end, so that
//   "." stops at all of them and not at LF only;
// - the repeated one-character group becomes the bare class repeated. Both match the same
//   strings and nothing reads the group, but PCRE2 keeps a backtracking frame per repetition
//   of a group: on a long run of class characters its JIT stack overflows and the search
//   fails silently, losing every link after the run. A repeated class needs no frames.
const QRegularExpression& linkPattern() {
  static const QRegularExpression re = [] {
    QString pattern = QString::fromLatin1(kReleaseLinkPattern);
    const QString group = QStringLiteral(R"(([a-zA-Z0-9/\s_\\.\-\(\):])+)");
    const QString bareClass = QStringLiteral(R"([a-zA-Z0-9/\s_\\.\-\(\):]+)");
    Q_ASSERT(pattern.contains(group));
    pattern.replace(group, bareClass);
    QRegularExpression compiled(
        QStringLiteral("(*ANY)") + pattern,
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    compiled.optimize();
    return compiled;
  }();
  return re;
}

bool qualifies(const QString& candidate) {
  return candidate.contains(QLatin1String("obs-mac-virtualcam")) &&
         !candidate.contains(QLatin1String("issues")) && candidate.contains(QLatin1String("download")) &&
         candidate.endsWith(QLatin1String(".pkg"));
}

// The version between the last "-v" and the first ".pkg" of the package address; nothing when
// either is missing. Throws when the two overlap or are in the wrong order.
std::optional<QString> versionOf(const QString& packageAddress) {
  const qsizetype dashV = packageAddress.lastIndexOf(QLatin1String("-v"));
  const qsizetype pkg = packageAddress.indexOf(QLatin1String(".pkg"));
  if (dashV < 0 || pkg < 0) return std::nullopt;
  const qsizetype begin = dashV + 2;
  if (pkg < begin) throw std::out_of_range("version range ends before it begins");
  return packageAddress.mid(begin, pkg - begin);
}

}  // namespace

std::int64_t componentIntegerValue(QStringView component) {
  qsizetype i = 0;
  const qsizetype n = component.size();
  while (i < n && component[i].isSpace()) ++i;
  bool negative = false;
  if (i < n && (component[i] == QLatin1Char('+') || component[i] == QLatin1Char('-'))) {
    negative = component[i] == QLatin1Char('-');
    ++i;
  }
  // Accumulated as a negative number, whose range is one larger, so that the minimum is exact.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  bool saturated = false;
  for (; i < n; ++i) {
    const char16_t c = component[i].unicode();
    if (c < u'0' || c > u'9') break;
    const int digit = c - u'0';
    if (!saturated && (value < (kMin + digit) / 10)) saturated = true;
    if (!saturated) value = value * 10 - digit;
  }
  if (saturated) return negative ? kMin : kMax;
  if (negative) return value;
  return value == kMin ? kMax : -value;
}

std::int64_t compareVersion(const QString& first, const QString& second) {
  const QStringList a = first.split(QLatin1Char('.'));
  const QStringList b = second.split(QLatin1Char('.'));
  const qsizetype count = std::max(a.size(), b.size());
  for (qsizetype i = 0; i < count; ++i) {
    const std::int64_t x = i < a.size() ? componentIntegerValue(a[i]) : 0;
    const std::int64_t y = i < b.size() ? componentIntegerValue(b[i]) : 0;
    if (x < y) return -1;
    if (x > y) return 1;
  }
  return 0;
}

QStringList matchReleaseLinks(const QString& pageText) {
  QStringList links;
  QRegularExpressionMatchIterator it = linkPattern().globalMatch(pageText);
  while (it.hasNext()) links << it.next().captured(0);
  return links;
}

DiscoveryResult scanReleasePage(const QString& pageText) {
  DiscoveryResult newest;
  const QString base = QString::fromLatin1(kReleaseHostBaseAddress);
  QRegularExpressionMatchIterator it = linkPattern().globalMatch(pageText);
  while (it.hasNext()) {
    const QString candidate = it.next().captured(0);
    if (!qualifies(candidate)) continue;
    systemLog(candidate);
    try {
      const QString packageAddress = base + candidate;
      const std::optional<QString> version = versionOf(packageAddress);
      if (!version) continue;
      if (!newest.found() || compareVersion(*newest.version, *version) == -1) {
        newest.packageAddress = packageAddress;
        newest.version = *version;
        systemLog(QStringLiteral("Set New Version to ") + *version);
      } else {
        systemLog(QStringLiteral("Ignore Version to ") + *version);
      }
    } catch (const std::exception&) {
      // One bad link must not end the scan; the newest so far stays.
      systemLog(QStringLiteral("Error processing string ") + candidate);
    }
  }
  return newest;
}

DiscoveryResult getOBSVirtCamMostRecentURLandVersion(const std::optional<QString>& releasePageAddress,
                                                     const WebFetchLimits& limits) {
  if (!releasePageAddress) return {};
  const std::optional<QString> page = readWebPageAsUTF8(QUrl(*releasePageAddress), limits);
  if (!page) return {};
  return scanReleasePage(*page);
}

DiscoveryResult getOBSVirtCamMostRecentURLandVersion() {
  return getOBSVirtCamMostRecentURLandVersion(Info::main().value(Info::kDownloadURLKey));
}

}  // namespace fw
