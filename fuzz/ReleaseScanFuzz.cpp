// Fuzz target: the release page of the camera plug-in, which any web server on the way can
// write. The input is the page's bytes; when they are UTF-8 (the page reader refuses others),
// the release scan picks the newest package out of the text. The target reads the same text as
// docs/installer.md ("Finding the newest package") describes it, with the link pattern
// matched by hand, and requires that both agree on the package, its version and every line
// written to the log.

#include "fuzz/FuzzSupport.h"
#include "installer/ReleaseDiscovery.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using Text = std::u32string;

const Text kPrefix = U"/kelvane/obs-mac-virtualcam/releases/download/";
const Text kBase = U"https://github.com";

// Unicode white space (the White_Space property).
bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Case folded as the pattern is matched: ASCII letters, and the two other letters that fold
// to ASCII ones (KELVIN SIGN to k, LONG S to s).
char32_t folded(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c - U'A' + U'a';
  if (c == 0x212A) return U'k';
  if (c == 0x017F) return U's';
  return c;
}

// [a-zA-Z0-9/\s_\\.\-\(\):], without regard to case.
bool inClass(char32_t c) {
  const char32_t f = folded(c);
  if ((f >= U'a' && f <= U'z') || (c >= U'0' && c <= U'9')) return true;
  static const Text kMarks = U"/_\\.-():";
  return kMarks.find(c) != Text::npos || isWhiteSpace(c);
}

bool foldedEqual(const Text& text, std::size_t at, const Text& word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (folded(text[at + i]) != word[i]) return false;
  return true;
}

// The link pattern's matches, leftmost first, without overlap: the prefix, the class repeated
// (greedy, giving back as needed), then any character but a line break and "pkg".
std::vector<Text> links(const Text& t) {
  std::vector<Text> out;
  std::size_t from = 0;
  while (from < t.size()) {
    std::optional<std::size_t> end;
    std::size_t start = from;
    for (; start < t.size() && !end; ++start) {
      if (!foldedEqual(t, start, kPrefix)) continue;
      const std::size_t runStart = start + kPrefix.size();
      std::size_t run = 0;
      while (runStart + run < t.size() && inClass(t[runStart + run])) ++run;
      for (std::size_t k = run; k >= 1 && !end; --k) {
        const std::size_t dot = runStart + k;
        if (dot < t.size() && !isLineBreak(t[dot]) && foldedEqual(t, dot + 1, U"pkg")) end = dot + 4;
      }
      if (end) break;
    }
    if (!end) break;
    out.push_back(t.substr(start, *end - start));
    from = *end;
  }
  return out;
}

// A browser's reading of the path: tabs and line breaks dropped, "\" separating like "/", each
// "%2e" (any case) a ".": a segment of one or two dots.
bool hasDotSegment(const Text& path) {
  Text segment;
  auto isDots = [](const Text& s) {
    std::size_t dots = 0;
    for (std::size_t i = 0; i < s.size(); ++dots) {
      if (s[i] == U'.') {
        ++i;
      } else if (s.size() - i >= 3 && s[i] == U'%' && s[i + 1] == U'2' &&
                 (s[i + 2] == U'e' || s[i + 2] == U'E')) {
        i += 3;
      } else {
        return false;
      }
    }
    return dots == 1 || dots == 2;
  };
  for (const char32_t c : path + U"/") {
    if (c == U'\t' || c == U'\n' || c == U'\r') continue;
    if (c == U'/' || c == U'\\') {
      if (isDots(segment)) return true;
      segment.clear();
    } else {
      segment += c;
    }
  }
  return false;
}

bool contains(const Text& t, const Text& w) { return t.find(w) != Text::npos; }

// A component's integer: white space skipped, a sign, ASCII digits; saturating.
std::int64_t integerValue(const Text& c) {
  std::size_t i = 0;
  while (i < c.size() && isWhiteSpace(c[i])) ++i;
  bool negative = false;
  if (i < c.size() && (c[i] == U'+' || c[i] == U'-')) negative = c[i++] == U'-';
  __int128 v = 0;
  for (; i < c.size() && c[i] >= U'0' && c[i] <= U'9'; ++i) {
    v = v * 10 + (c[i] - U'0');
    if (v > (__int128(1) << 64)) v = __int128(1) << 64;
  }
  if (negative) v = -v;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  return v < kMin ? kMin : v > kMax ? kMax : std::int64_t(v);
}

std::vector<Text> split(const Text& v) {
  std::vector<Text> parts(1);
  for (const char32_t c : v) {
    if (c == U'.')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

int compare(const Text& a, const Text& b) {
  const std::vector<Text> x = split(a), y = split(b);
  for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    const std::int64_t p = i < x.size() ? integerValue(x[i]) : 0;
    const std::int64_t q = i < y.size() ? integerValue(y[i]) : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

Text ascii(const char* s) { return Text(s, s + std::char_traits<char>::length(s)); }

struct Scan {
  std::optional<Text> address, version;
  std::vector<Text> log;
};

Scan scanAsDocumented(const Text& page) {
  Scan r;
  std::size_t dotted = 0;
  for (const Text& candidate : links(page)) {
    if (hasDotSegment(candidate)) {
      ++dotted;
      continue;
    }
    if (!contains(candidate, U"obs-mac-virtualcam") || contains(candidate, U"issues") ||
        !contains(candidate, U"download") || candidate.size() < 4 ||
        candidate.substr(candidate.size() - 4) != U".pkg")
      continue;
    r.log.push_back(candidate);
    const Text address = kBase + candidate;
    const std::size_t dashV = address.rfind(U"-v");
    const std::size_t pkg = address.find(U".pkg");
    if (dashV == Text::npos || pkg == Text::npos) continue;
    if (pkg < dashV + 2) {
      r.log.push_back(ascii("Error processing string ") + candidate);
      continue;
    }
    const Text version = address.substr(dashV + 2, pkg - dashV - 2);
    if (!r.version || compare(*r.version, version) == -1) {
      r.address = address;
      r.version = version;
      r.log.push_back(ascii("Set New Version to ") + version);
    } else {
      r.log.push_back(ascii("Ignore Version to ") + version);
    }
  }
  if (dotted > 0)
    r.log.push_back(ascii("Ignored ") + ascii(std::to_string(dotted).c_str()) +
                    ascii(" package links whose path has \".\" or \"..\" segments"));
  return r;
}

Text codePoints(const QString& s) {
  Text out;
  for (const char32_t c : s.toUcs4()) out += c;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fw::fuzz::mismatch;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<Text> page = fw::fuzz::decodeUtf8(bytes);
  if (!page) return 0;
  std::vector<Text> log;
  const fw::DiscoveryResult got =
      fw::scanReleasePage(QString::fromUtf8(bytes.data(), qsizetype(size)),
                          [&](const QString& line) { log.push_back(codePoints(line)); });
  const Scan doc = scanAsDocumented(*page);
  auto same = [](const std::optional<QString>& a, const std::optional<Text>& b) {
    return a.has_value() == b.has_value() && (!a || codePoints(*a) == *b);
  };
  if (!same(got.packageAddress, doc.address) || !same(got.version, doc.version))
    mismatch("another package: " + (got.version ? got.version->toStdString() : std::string("none")));
  if (log != doc.log)
    mismatch("other log lines: " + std::to_string(log.size()) + " lines, the document " +
             std::to_string(doc.log.size()));
  // The comparison on its own: the page's first two lines as two versions.
  const std::size_t firstBreak = page->find(U'\n');
  if (firstBreak != Text::npos) {
    const Text a = page->substr(0, firstBreak);
    const Text rest = page->substr(firstBreak + 1);
    const Text b = rest.substr(0, rest.find(U'\n'));
    auto qt = [](const Text& t) { return QString::fromUcs4(t.data(), qsizetype(t.size())); };
    if (fw::compareVersion(qt(a), qt(b)) != compare(a, b)) mismatch("versions compared otherwise");
  }
  return 0;
}
