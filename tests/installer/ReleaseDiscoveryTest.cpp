/*
 * Checks how a release page is read over HTTP and how the newest camera package is picked from its
 * links. Pages come from a local server, and the table of pages compares both the result and the
 * exact log lines, so the order of decisions is tested along with the final choice. The later
 * tests go straight to the layers beneath: the link matcher, held against a plain regular
 * expression, the dot-segment test, the page scan and the version comparison. The string helpers
 * at the top build both the served links and the expected values from one prefix, so the two
 * cannot drift apart.
 */
#include "installer/ReleaseDiscovery.h"
#include "platform/foundation/SystemLog.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/TestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <limits>

// Stands in the global namespace, where QString lives, because GoogleTest finds PrintTo by
// argument-dependent lookup. Moved into fw, it would no longer be found and failures would not
// show the strings as quoted text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace fw {
namespace {

using namespace std::chrono_literals;
using test::LocalHttpServer;
using test::testLimits;

// One mebibyte is the default cap for the pages below; a case with a bigger body has to raise its
// own limit.
constexpr std::size_t kMaxPageBytes = 1024 * 1024;

const std::string kPrefix = "/kelvane/obs-mac-virtualcam/releases/download/";

// The closing quote is outside the pattern's character class and so ends the match. The newline
// alone would not, since white space belongs to the class and two neighbouring links would run
// together.
std::string link(const std::string& rest) { return "<a href=\"" + kPrefix + rest + "\">package</a>\n"; }
QString address(const std::string& rest) {
  return QString::fromLatin1(kReleaseHostBaseAddress) + QString::fromStdString(kPrefix + rest);
}

// An aggregate filled by position, so the field order matters to the table below. Most rows give
// the first four fields and keep the default limits and a readable page.
struct PageCase {
  const char* name;
  LocalHttpServer::Response page;
  DiscoveryResult expected;
  // The complete log in order: a tested link gives its path, then the decision about it. Links
  // that are passed over silently must leave no line.
  QStringList log;
  WebFetchLimits limits = testLimits(kMaxPageBytes);
  bool unreadable = false;  // the read fails: an error instead of a result
};

LocalHttpServer::Response page(std::string body, int status = 200) {
  LocalHttpServer::Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

DiscoveryResult found(const std::string& rest, const char* version) {
  return {address(rest), QString::fromLatin1(version)};
}

QString path(const std::string& rest) { return QString::fromStdString(kPrefix + rest); }
QString set(const char* v) { return QStringLiteral("Set New Version to ") + QLatin1String(v); }
// Logged for an equal version as well as an older one, since only a strictly newer version
// replaces the current choice.
QString ignore(const char* v) { return QStringLiteral("Ignore Version to ") + QLatin1String(v); }

TEST(InstallerDiscovery, ReleasePagesGiveTheNewestPackage) {
  test::IsolatedEnvironment env;
  LocalHttpServer server;

  const std::string v12 = "v1.2/obs-mac-virtualcam-v1.2.pkg";
  const std::string v120 = "v1.2.0/obs-mac-virtualcam-v1.2.0.pkg";
  const std::string v19 = "v1.9/obs-mac-virtualcam-v1.9.pkg";
  const std::string v110 = "v1.10/obs-mac-virtualcam-v1.10.pkg";
  const std::string v199 = "v1.9.9/obs-mac-virtualcam-v1.9.9.pkg";
  const std::string v2 = "v2/obs-mac-virtualcam-v2.pkg";
  const std::string v121 = "v1.2.1/obs-mac-virtualcam-v1.2.1.pkg";
  // Carries version 9, higher than the 1.2 it is paired with, so it would win if the scan did not
  // skip it.
  const std::string issues = "issues/obs-mac-virtualcam-v9.pkg";
  const std::string mixedCase = "V4/obs-mac-virtualcam-v4.pkg";
  // The last "-v" here is the one inside "mac-virtualcam", so the text between it and ".pkg" is
  // "irtualcam". It has no leading digits and compares as 0, which lets 0.1 replace it.
  const std::string noDashV = "1.0/obs-mac-virtualcam.pkg";
  // The first ".pkg" comes before the last "-v", so no version can be cut out between them. The
  // link logs an error and the scan moves on to the next one.
  const std::string pkgBeforeV = "a.pkg/obs-mac-virtualcam-v7.pkg";
  // Resolved by a browser to another repository of the same host.
  const std::string escape = "v1.2/../../../../../../evil/x/releases/download/v9/secret-v9.pkg";
  // Written once after the scan with a total, which is why it comes last in the expected log even
  // where the refused links precede the good one.
  const QString dotsRefused =
      QStringLiteral("Ignored 1 package links whose path has \".\" or \"..\" segments");

  // Several megabytes: a run of class characters after the link prefix that never reaches a
  // ".pkg", then a real link.
  std::string huge = kPrefix + std::string(3 * 1024 * 1024, 'a') + "\n<p>" + link(v2);
  PageCase hugeCase{"long run of class characters", page(huge), found(v2, "2"), {path(v2), set("2")}};
  // The body is over 3 MiB, so under the default cap the read would fail before the matcher saw
  // any of it.
  hugeCase.limits.maxBytes = 16 * 1024 * 1024;

  // The body is held back for 20 s against a total time-out of 300 ms, so the read ends on the
  // time-out although the page has a valid link.
  LocalHttpServer::Response slow = page(link(v2));
  slow.delayBeforeBody = 20s;
  PageCase slowCase{"slower than the time-out", slow, {}, {}};
  slowCase.limits.totalTimeout = 300ms;
  slowCase.unreadable = true;

  PageCase largeCase{"larger than the cap", page(link(v2) + std::string(2000, ' ')), {}, {}};
  // The link lies within the first 1000 bytes. A read that cut the page at the cap would still
  // find it, so the case proves that an oversized page is an error and not a shortened page.
  largeCase.limits.maxBytes = 1000;
  largeCase.unreadable = true;
  // A lone 0xE9 at the end starts a UTF-8 sequence that is never completed, so the whole page is
  // refused despite its good link.
  PageCase notUtf8{"not UTF-8", page(link(v2) + "caf\xE9"), {}, {}};
  notUtf8.unreadable = true;
  PageCase notFound{"404 page with links", page(link(v2), 404), {}, {}};
  notFound.unreadable = true;

  // Example: with 1.9 and then 1.10, the first link sets 1.9; 10 is greater than 9 as an integer,
  // so the second sets 1.10. With 1.2 and then 1.2.0, the missing part counts as 0, the versions
  // are equal and the earlier address stays.
  const std::vector<PageCase> cases = {
      {"equal versions: the earlier stays",
       page(link(v12) + link(v120)),
       found(v12, "1.2"),
       {path(v12), set("1.2"), path(v120), ignore("1.2.0")}},
      {"1.10 is newer than 1.9",
       page(link(v19) + link(v110)),
       found(v110, "1.10"),
       {path(v19), set("1.9"), path(v110), set("1.10")}},
      {"2 is newer than 1.9.9",
       page(link(v199) + link(v2)),
       found(v2, "2"),
       {path(v199), set("1.9.9"), path(v2), set("2")}},
      {"1.2.1 is newer than 1.2, later 1.2 ignored",
       page(link(v121) + link(v12)),
       found(v121, "1.2.1"),
       {path(v121), set("1.2.1"), path(v12), ignore("1.2")}},
      {"a link with issues is skipped silently",
       page(link(issues) + link(v12)),
       found(v12, "1.2"),
       {path(v12), set("1.2")}},
      {"other letter case: matched, tested case-sensitively",
       page("<a href=\"/KELVANE/OBS-MAC-VIRTUALCAM/RELEASES/DOWNLOAD/v3/OBS-MAC-VIRTUALCAM-v3.pkg\">" +
            std::string("<a href=\"/Kelvane/obs-mac-virtualcam/Releases/download/v5/x-v5.PKG\">") +
            "<a href=\"/Kelvane/obs-mac-virtualcam/Releases/download/" + mixedCase + "\">"),
       {QString::fromLatin1(kReleaseHostBaseAddress) +
            QStringLiteral("/Kelvane/obs-mac-virtualcam/Releases/download/") +
            QString::fromStdString(mixedCase),
        QStringLiteral("4")},
       {QStringLiteral("/Kelvane/obs-mac-virtualcam/Releases/download/") + QString::fromStdString(mixedCase),
        set("4")}},
      {"no -v in the file name: version from mac-virtualcam",
       page(link(noDashV)),
       found(noDashV, "irtualcam"),
       {path(noDashV), set("irtualcam")}},
      {"irtualcam compares as 0",
       page(link(noDashV) + link("v0.1/obs-mac-virtualcam-v0.1.pkg")),
       found("v0.1/obs-mac-virtualcam-v0.1.pkg", "0.1"),
       {path(noDashV), set("irtualcam"), path("v0.1/obs-mac-virtualcam-v0.1.pkg"), set("0.1")}},
      {".pkg before the last -v: error, the scan goes on",
       page(link(v12) + link(pkgBeforeV) + link(v2)),
       found(v2, "2"),
       {path(v12), set("1.2"), path(pkgBeforeV),
        QStringLiteral("Error processing string ") + path(pkgBeforeV), path(v2), set("2")}},
      {"the same link three times",
       page(link(v12) + link(v12) + link(v12)),
       found(v12, "1.2"),
       {path(v12), set("1.2"), path(v12), ignore("1.2"), path(v12), ignore("1.2")}},
      {"dot segments: refused before the tests, counted once",
       page(link(v12) + link(escape)),
       found(v12, "1.2"),
       {path(v12), set("1.2"), dotsRefused}},
      {"dot segments in every spelling",
       page(link("v9/./obs-mac-virtualcam-v9.pkg") + link("v9\\..\\obs-mac-virtualcam-v9.pkg") +
            link("v9/.\t./obs-mac-virtualcam-v9.pkg") + link("v9/..\n/obs-mac-virtualcam-v9.pkg") + link(v2)),
       found(v2, "2"),
       {path(v2), set("2"),
        QStringLiteral("Ignored 4 package links whose path has \".\" or \"..\" segments")}},
      {"empty page", page(""), {}, {}},
      {"no links", page("<html><body>Nothing released yet</body></html>"), {}, {}},
      notUtf8,
      notFound,
      slowCase,
      largeCase,
      hugeCase,
  };

  for (size_t i = 0; i < cases.size(); ++i) {
    const PageCase& c = cases[i];
    SCOPED_TRACE(c.name);
    // A route of its own for each case keeps the responses apart and gives the error check below a
    // text to look for.
    const std::string route = "/releases/" + std::to_string(i);
    server.route(route, c.page);
    // Created inside the loop so that the lines of one case do not count towards the next.
    test::LogCapture log;
    const Expected<DiscoveryResult> result =
        getOBSVirtCamMostRecentURLandVersion(server.url(route), c.limits);
    // Compared before the branch on failure, so unreadable pages are also held to their empty log.
    EXPECT_EQ(log.lines(), c.log);
    // An empty page or one without links does not come here: it is a successful read with an empty
    // result, which callers can tell apart from a failed read.
    if (c.unreadable) {
      ASSERT_FALSE(result) << "read as a page without a package";
      EXPECT_NE(result.error().message.find(route), std::string::npos) << result.error().message;
      continue;
    }
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->packageAddress, c.expected.packageAddress);
    EXPECT_EQ(result->version, c.expected.version);
  }
}

// Not "no package": an error that says why, and nothing in the log.
TEST(InstallerDiscovery, NoSettingOrNoServerIsAnError) {
  test::IsolatedEnvironment env;
  test::LogCapture log;
  QString deadAddress;
  {
    // The inner block ends the server's life while its address is kept, which gives a well-formed
    // address with no server behind it.
    LocalHttpServer gone;
    deadAddress = gone.url("/releases");
  }
  // Each row pairs an address with a fragment its error must contain: the setting's name when
  // there is no address, the path when the server is gone, and the reason when the text is not a
  // web address.
  const struct {
    std::optional<QString> address;
    const char* says;
  } cases[] = {{std::nullopt, "OBSDownloadURL"},
               {deadAddress, "/releases"},
               {QStringLiteral("not an address"), "not an http or https address"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const Expected<DiscoveryResult> result =
        getOBSVirtCamMostRecentURLandVersion(c.address, testLimits(kMaxPageBytes));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find(c.says), std::string::npos) << result.error().message;
  }
  EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

// What the link pattern takes out of a page: its class, its white space, its case-insensitivity
// and its one character before "pkg".
TEST(InstallerDiscovery, LinkPatternMatches) {
  const QString p = QString::fromStdString(kPrefix);
  struct Case {
    const char* name;
    QString text;
    QStringList matches;
  };
  // In "a.pkg b.pkg<" the space belongs to the class, so the run reaches the last "pkg" before
  // "<". In "a.pkg\rpkg" the character before the last "pkg" is a line break, which does not
  // qualify, so the match falls back to "a.pkg". For the overlapping prefixes, the slash that
  // opens the second completes the first, so the match starts at the first.
  const std::vector<Case> cases = {
      {"every class character", p + "aZ09/_\\.-():x.pkg\"", {p + "aZ09/_\\.-():x.pkg"}},
      {"white space of all kinds",
       p + QStringLiteral("a \t\r\n\f\u00a0\u3000\u2028b.pkg"),
       {p + QStringLiteral("a \t\r\n\f\u00a0\u3000\u2028b.pkg")}},
      {"a character outside the class ends the run", p + "a\"b.pkg", {}},
      {"query and fragment characters are outside", p + "a?b.pkg " + p + "a#b.pkg", {}},
      {"greedy up to the last pkg of a run", p + "a.pkg b.pkg<", {p + "a.pkg b.pkg"}},
      {"any one character before pkg", p + "a-pkg\"", {p + "a-pkg"}},
      {"but not a line break", p + QStringLiteral("a\npkg\""), {}},
      {"not CR either", p + QStringLiteral("a.pkg\rpkg\""), {p + "a.pkg"}},
      {"letter case ignored",
       QStringLiteral("/KELVANE/Obs-Mac-VirtualCam/RELEASES/DOWNLOAD/A.PKG"),
       {QStringLiteral("/KELVANE/Obs-Mac-VirtualCam/RELEASES/DOWNLOAD/A.PKG")}},
      {"Unicode case folding",
       QStringLiteral("/\u212Aelvane/obs-mac-virtualcam/releases/download/a\u017F.pkg"),
       {QStringLiteral("/\u212Aelvane/obs-mac-virtualcam/releases/download/a\u017F.pkg")}},
      {"links in text order", p + "1.pkg\"" + p + "2.pkg\"", {p + "1.pkg", p + "2.pkg"}},
      {"prefix required", QStringLiteral("/kelvane/obs-mac-virtualcam/releases/tag/v1/x.pkg"), {}},
      {"prefixes inside one run: one link from the first",
       p + p + " " + p + "x.pkg",
       {p + p + " " + p + "x.pkg"}},
      {"a failed prefix does not hide a later run", p + "aaa\"" + p + p + "b.pkg", {p + p + "b.pkg"}},
      {"prefix overlapping the end of a prefix", p.chopped(1) + p + "c.pkg", {p.chopped(1) + p + "c.pkg"}},
      {"no pkg after many prefixes", p + p + p + "\"", {}},
  };
  // The scan must give exactly what a global search with the pattern as written gives.
  const QRegularExpression reference(
      QStringLiteral("(*ANY)") + QLatin1String(kReleaseLinkPattern),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  // The scan and the reference search are both held to the same list, so a failure shows which of
  // the two departs from it. The reference needs (*ANY) so that CR, like LF, counts as a line
  // break for the dot in the pattern.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matchReleaseLinks(c.text), c.matches);
    QStringList global;
    for (QRegularExpressionMatchIterator it = reference.globalMatch(c.text); it.hasNext();)
      global << it.next().captured(0);
    EXPECT_EQ(global, c.matches);
  }
}

// Tabs are dropped, backslashes act as slashes and %2e counts as a dot in either letter case, as
// in browsers. An encoded slash does not separate segments, so "%2f.." is an ordinary name, and a
// space between two dots keeps them from being "..".
TEST(InstallerDiscovery, DotSegmentsAsABrowserReadsThem) {
  const struct {
    const char* path;
    bool dotted;
  } cases[] = {
      {"/a/../b", true},     {"/a/./b", true},
      {"/a/b/..", true},     {"..", true},
      {"/a\\..\\b", true},   {"/a/.\t./b", true},
      {"/a/%2e%2E/b", true}, {"/a/.%2e/b", true},
      {"/a/%2e/b", true},    {"/a/.../b", false},
      {"/a/..b/c", false},   {"/a/b../c", false},
      {"/a/. ./b", false},   {"/v1.2/x-v1.2.pkg", false},
      {"/a//b", false},      {"/a/%2f../b", false},
      {"/a/%2/b", false},    {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasDotSegment(QString::fromLatin1(c.path)), c.dotted) << c.path;
}

TEST(InstallerDiscovery, HugePagesDoNotExhaustTheMatcher) {
  // Runs of class characters across many link prefixes and no ".pkg", then one real link:
  // the backtracking must neither overflow nor give up before the link.
  const QString p = QString::fromStdString(kPrefix);
  QString text;
  // Each prefix is a possible start of a match. Reading on to the quote anew from every one would
  // cost roughly 160 billion characters, so this also shows up a scan whose work grows with the
  // square of the page.
  for (int i = 0; i < 50'000; ++i) text += p;
  text += QString(2 * 1024 * 1024, QLatin1Char('b'));
  text += QStringLiteral("\"") + p + QStringLiteral("v3/obs-mac-virtualcam-v3.pkg\"");
  test::LogCapture log;
  // Scans the text directly, so no page size cap applies and only the matcher is under load.
  const DiscoveryResult result = scanReleasePage(text);
  EXPECT_EQ(result.version, QStringLiteral("3"));
}

TEST(InstallerCompareVersion, ComparesDottedIntegers) {
  struct Case {
    const char* first;
    const char* second;
    std::int64_t expected;
  };
  // A part is read as optional white space, an optional sign and digits, up to the first other
  // character; with no digits it is 0. So "1..2" equals "1.0.2", "3abc" equals "3", and "- 1" is 0
  // because a space follows the sign. Values beyond 64 bits are clamped, which makes twenty nines
  // equal to the largest value.
  const std::vector<Case> cases = {
      {"1.2", "1.2.0", 0},
      {"1.2.0", "1.2", 0},
      {"1.10", "1.9", 1},
      {"1.9", "1.10", -1},
      {"2", "1.9.9", 1},
      {"1.2.1", "1.2", 1},
      {"1.2", "1.2.1", -1},
      {"1.2.3.4.5", "1.2.3.4", 1},
      {"", "", 0},
      {"", "0", 0},
      {"", "0.0.1", -1},
      {"1..2", "1.0.2", 0},
      {"0-beta", "0", 0},
      {"rc1", "0", 0},
      {"irtualcam", "0.0", 0},
      {"3abc", "3", 0},
      {" \t3", "3", 0},
      {"+4", "4", 0},
      {"-1", "0", -1},
      {"1.-2", "1", -1},
      {"- 1", "0", 0},
      {"\u0663", "0", 0},  // only ASCII digits count
      {"9223372036854775807", "9223372036854775806", 1},
      {"99999999999999999999", "9223372036854775807", 0},
      {"-99999999999999999999", "-9223372036854775808", 0},
      {"-9223372036854775808", "-9223372036854775807", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " vs " + c.second);
    // Decoded as UTF-8 because one row holds a non-ASCII digit, which Latin-1 decoding would turn
    // into two other characters.
    EXPECT_EQ(compareVersion(QString::fromUtf8(c.first), QString::fromUtf8(c.second)), c.expected);
  }
  // One past each end of the range. Read directly, because a comparison only shows that two values
  // are equal, not which limit they were clamped to.
  EXPECT_EQ(componentIntegerValue(u"9223372036854775808"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(componentIntegerValue(u"-9223372036854775809"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(componentIntegerValue(u"  -42x"), -42);
}

}  // namespace
}  // namespace fw
