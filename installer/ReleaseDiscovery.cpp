#include "installer/ReleaseDiscovery.h"

#include "platform/foundation/Info.h"
#include "platform/foundation/SystemLog.h"

#include <QRegularExpression>
#include <QUrl>

#include <limits>

namespace fw {

namespace {

// The link pattern in its pieces: the literal prefix, the one-character class repeated, then
// any character and "pkg".
const QString kLinkPrefix = QStringLiteral("/kelvane/obs-mac-virtualcam/releases/download/");
const QString kLinkClass = QStringLiteral(R"([a-zA-Z0-9/\s_\\.\-\(\):])");
const QString kLinkEnd = QStringLiteral("(.pkg)");

// "(*ANY)" makes every Unicode line break (CR, LF, VT, FF, NEL, LS, PS) a line end, so that
// "." stops at all of them, not at LF only.
QRegularExpression compile(const QString& pattern) {
  QRegularExpression re(
      QStringLiteral("(*ANY)") + pattern,
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  re.optimize();
  return re;
}

// The link pattern as PCRE2 runs it: the repeated one-character group becomes the bare class
// repeated. Both match the same strings and nothing reads the group, but PCRE2 keeps a
// backtracking frame per repetition of a group: on a long run of class characters its JIT
// stack overflows and the search fails silently, losing every link after the run.
const QRegularExpression& linkPattern() {
  Q_ASSERT(kLinkPrefix + QLatin1Char('(') + kLinkClass + QLatin1String(")+") + kLinkEnd ==
           QLatin1String(kReleaseLinkPattern));
  static const QRegularExpression re = compile(kLinkPrefix + kLinkClass + QLatin1Char('+') + kLinkEnd);
  return re;
}

const QRegularExpression& prefixPattern() {
  static const QRegularExpression re = compile(kLinkPrefix);
  return re;
}

const QRegularExpression& classRunPattern() {
  static const QRegularExpression re = compile(kLinkClass + QLatin1Char('*'));
  return re;
}

// Every match of the link pattern, in text order and without overlap, exactly as a global
// search gives them, in time linear in the page. A plain global search tries every start
// position and, from each link prefix, scans the class run that follows to its end; on a page
// made of prefixes without a ".pkg" that is quadratic, minutes of a blocked main thread for a
// few megabytes where PCRE2 runs without JIT. Here each prefix is tried anchored; when no
// link starts there, none starts at any later prefix inside the same class run either (its
// match would extend to one from the first prefix, whose characters are all in the class), so
// the search goes on after the run.
template <typename Found>
void forEachLink(const QString& text, Found&& found) {
  constexpr auto anchored = QRegularExpression::AnchorAtOffsetMatchOption;
  qsizetype from = 0;
  while (from < text.size()) {
    const QRegularExpressionMatch prefix = prefixPattern().match(text, from);
    if (!prefix.hasMatch()) return;
    const QRegularExpressionMatch link =
        linkPattern().match(text, prefix.capturedStart(), QRegularExpression::NormalMatch, anchored);
    if (link.hasMatch()) {
      found(link.captured(0));
      from = link.capturedEnd();
      continue;
    }
    const QRegularExpressionMatch run =
        classRunPattern().match(text, prefix.capturedEnd(), QRegularExpression::NormalMatch, anchored);
    from = std::max(run.hasMatch() ? run.capturedEnd() : 0, prefix.capturedEnd());
  }
}

// A segment a browser resolves as "." or "..": one or two dots, each also written "%2e".
bool isDotSegment(QStringView segment) {
  int dots = 0;
  for (qsizetype i = 0; i < segment.size(); ++dots) {
    if (segment[i] == QLatin1Char('.')) {
      ++i;
    } else if (segment.mid(i, 3).compare(QLatin1String("%2e"), Qt::CaseInsensitive) == 0) {
      i += 3;
    } else {
      return false;
    }
  }
  return dots == 1 || dots == 2;
}

}  // namespace

bool hasDotSegment(const QString& path) {
  QString resolved = path;
  // As a browser reads an address: tabs and line breaks are dropped, a backslash separates
  // segments like a slash.
  resolved.remove(QLatin1Char('\t')).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
  resolved.replace(QLatin1Char('\\'), QLatin1Char('/'));
  for (const QStringView segment : QStringView(resolved).split(QLatin1Char('/')))
    if (isDotSegment(segment)) return true;
  return false;
}

namespace {

bool qualifies(const QString& candidate) {
  return candidate.contains(QLatin1String("obs-mac-virtualcam")) &&
         !candidate.contains(QLatin1String("issues")) && candidate.contains(QLatin1String("download")) &&
         candidate.endsWith(QLatin1String(".pkg"));
}

// The version between the last "-v" and the first ".pkg" of the package address; nothing when
// either is missing. Fails when the two overlap or are in the wrong order.
Expected<std::optional<QString>> versionOf(const QString& packageAddress) {
  const qsizetype dashV = packageAddress.lastIndexOf(QLatin1String("-v"));
  const qsizetype pkg = packageAddress.indexOf(QLatin1String(".pkg"));
  if (dashV < 0 || pkg < 0) return std::optional<QString>();
  const qsizetype begin = dashV + 2;
  if (pkg < begin) return Error{"the version would end before it begins"};
  return std::optional<QString>(packageAddress.mid(begin, pkg - begin));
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
  forEachLink(pageText, [&](const QString& link) { links << link; });
  return links;
}

DiscoveryResult scanReleasePage(const QString& pageText) { return scanReleasePage(pageText, systemLog); }

DiscoveryResult scanReleasePage(const QString& pageText, const std::function<void(const QString&)>& log) {
  DiscoveryResult newest;
  const QString base = QString::fromLatin1(kReleaseHostBaseAddress);
  qsizetype dotted = 0;
  forEachLink(pageText, [&](const QString& candidate) {
    // A browser would resolve such a path to another place on the host: never a candidate.
    if (hasDotSegment(candidate)) {
      ++dotted;
      return;
    }
    if (!qualifies(candidate)) return;
    log(candidate);
    const QString packageAddress = base + candidate;
    const Expected<std::optional<QString>> version = versionOf(packageAddress);
    if (!version) {
      // One bad link must not end the scan; the newest so far stays.
      log(QStringLiteral("Error processing string ") + candidate);
      return;
    }
    if (!version->has_value()) return;
    const QString& v = **version;
    if (!newest.found() || compareVersion(*newest.version, v) == -1) {
      newest.packageAddress = packageAddress;
      newest.version = v;
      log(QStringLiteral("Set New Version to ") + v);
    } else {
      log(QStringLiteral("Ignore Version to ") + v);
    }
  });
  if (dotted > 0)
    log(QStringLiteral("Ignored %1 package links whose path has \".\" or \"..\" segments").arg(dotted));
  return newest;
}

Expected<DiscoveryResult> getOBSVirtCamMostRecentURLandVersion(
    const std::optional<QString>& releasePageAddress, const WebFetchLimits& limits, std::stop_token stop) {
  if (!releasePageAddress) return Error{"no release page is set (OBSDownloadURL in the information table)"};
  Expected<QString> page = readWebPageAsUTF8(QUrl(*releasePageAddress), limits, std::move(stop));
  if (!page) return page.error();
  return scanReleasePage(*page);
}

Expected<DiscoveryResult> getOBSVirtCamMostRecentURLandVersion() {
  return getOBSVirtCamMostRecentURLandVersion(Info::main().value(Info::kDownloadURLKey));
}

}  // namespace fw
