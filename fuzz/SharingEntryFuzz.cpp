// Fuzz target: the description a publisher writes into the sources folder. The input is the
// bytes of "fuzz.json"; Framewell's entry parser reads them. The target reads the same bytes as
// docs/frame-sharing.md describes an entry (section 1: one JSON object, RFC 8259, in
// well-formed UTF-8, at most 8192 bytes, with its keys and limits) and requires that both agree
// on whether the entry is listed and on the name, application name and id it shows (names as
// the document says they are shown: controls and explicit bidirectional marks as U+FFFD, text
// with right-to-left letters in an isolate).

#include "fuzz/FuzzSupport.h"
#include "platform/sharing/SourceEntry.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <tuple>

namespace {

constexpr char kFileId[] = "fuzz";

struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  double number = 0;
  std::u32string text;
};

// RFC 8259, read strictly over code points: no comments, no trailing commas, escapes only as
// listed, no raw control characters in strings, \u escapes of surrogates only as pairs. With
// the limits the document sets: at most 1024 objects and arrays inside one another, numbers
// within the range of a double. Members of the top-level object are kept (of a key given
// twice, the last); values inside are checked and dropped.
class Json {
 public:
  explicit Json(std::u32string text) : s_(std::move(text)) {}

  // After object() failed: strict JSON, but beyond a limit.
  bool overLimit() const { return overLimit_; }

  std::optional<std::map<std::u32string, Value>> object() {
    space();
    if (!eat(U'{')) return std::nullopt;
    std::map<std::u32string, Value> members;
    if (!members_(&members)) return std::nullopt;
    space();
    if (at_ != s_.size()) return std::nullopt;
    return members;
  }

 private:
  bool beyondLimit() {
    overLimit_ = true;
    return false;
  }
  bool eat(char32_t c) {
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void space() {
    while (at_ < s_.size() && (s_[at_] == U' ' || s_[at_] == U'\t' || s_[at_] == U'\n' || s_[at_] == U'\r'))
      ++at_;
  }
  // After "{": members and "}".
  bool members_(std::map<std::u32string, Value>* out) {
    space();
    if (eat(U'}')) return true;
    for (;;) {
      space();
      std::u32string key;
      if (!string(&key)) return false;
      space();
      if (!eat(U':')) return false;
      Value v;
      if (!value(&v)) return false;
      if (out) (*out)[key] = v;
      space();
      if (eat(U'}')) return true;
      if (!eat(U',')) return false;
    }
  }
  bool literal(const char32_t* word) {
    for (const char32_t* p = word; *p; ++p)
      if (!eat(*p)) return false;
    return true;
  }
  // A value; objects and arrays inside it are checked without recursion (an entry may nest
  // thousands deep).
  bool value(Value* v) {
    space();
    if (at_ == s_.size()) return false;
    const char32_t c = s_[at_];
    if (c == U'{' || c == U'[') {
      v->kind = c == U'{' ? Value::Kind::Object : Value::Kind::Array;
      return nested();
    }
    if (c == U'"') {
      v->kind = Value::Kind::String;
      return string(&v->text);
    }
    if (c == U't' || c == U'f') {
      v->kind = Value::Kind::Bool;
      return literal(c == U't' ? U"true" : U"false");
    }
    if (c == U'n') return literal(U"null");
    v->kind = Value::Kind::Number;
    return number(&v->number);
  }
  bool nested() {
    std::u32string closers;  // of the containers open, innermost last
    bool first = true;       // nothing read yet in the innermost container
    for (;;) {
      if (first && at_ < s_.size() && (s_[at_] == U'{' || s_[at_] == U'[')) {
        closers += s_[at_++] == U'{' ? U'}' : U']';
        if (closers.size() + 1 > 1024) return beyondLimit();
        space();
        if (eat(closers.back())) {
          closers.pop_back();
          if (closers.empty()) return true;
          first = false;
          space();
          continue;
        }
      } else if (!first) {
        space();
        if (eat(closers.back())) {
          closers.pop_back();
          if (closers.empty()) return true;
          continue;
        }
        if (!eat(U',')) return false;
      }
      space();
      if (closers.back() == U'}') {
        std::u32string key;
        if (!string(&key)) return false;
        space();
        if (!eat(U':')) return false;
        space();
      }
      if (at_ < s_.size() && (s_[at_] == U'{' || s_[at_] == U'[')) {
        first = true;
        continue;
      }
      Value scalar;
      if (!value(&scalar)) return false;
      first = false;
    }
  }
  bool digits() {
    const std::size_t from = at_;
    while (at_ < s_.size() && s_[at_] >= U'0' && s_[at_] <= U'9') ++at_;
    return at_ > from;
  }
  bool number(double* out) {
    const std::size_t from = at_;
    eat(U'-');
    if (!eat(U'0') && !digits()) return false;
    if (eat(U'.') && !digits()) return false;
    if (eat(U'e') || eat(U'E')) {
      if (!eat(U'+')) eat(U'-');
      if (!digits()) return false;
    }
    const std::string ascii(s_.begin() + std::ptrdiff_t(from), s_.begin() + std::ptrdiff_t(at_));
    *out = std::strtod(ascii.c_str(), nullptr);
    // Beyond a double's range: infinite, or so small that it is 0 although a digit is not.
    const std::string mantissa = ascii.substr(0, ascii.find_first_of("eE"));
    if (std::isinf(*out) || (*out == 0 && mantissa.find_first_of("123456789") != std::string::npos))
      return beyondLimit();
    return true;
  }
  int hexDigit(char32_t c) {
    if (c >= U'0' && c <= U'9') return int(c - U'0');
    if (c >= U'a' && c <= U'f') return int(c - U'a') + 10;
    if (c >= U'A' && c <= U'F') return int(c - U'A') + 10;
    return -1;
  }
  std::optional<char32_t> unit() {
    if (s_.size() - at_ < 4) return std::nullopt;
    char32_t u = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hexDigit(s_[at_ + i]);
      if (d < 0) return std::nullopt;
      u = u * 16 + char32_t(d);
    }
    at_ += 4;
    return u;
  }
  bool string(std::u32string* out) {
    if (!eat(U'"')) return false;
    for (;;) {
      if (at_ == s_.size()) return false;
      const char32_t c = s_[at_++];
      if (c == U'"') return true;
      if (c < 0x20) return false;
      if (c != U'\\') {
        *out += c;
        continue;
      }
      if (at_ == s_.size()) return false;
      const char32_t e = s_[at_++];
      static const std::u32string kPlain = U"\"\\/";
      if (kPlain.find(e) != std::u32string::npos)
        *out += e;
      else if (e == U'b')
        *out += U'\b';
      else if (e == U'f')
        *out += U'\f';
      else if (e == U'n')
        *out += U'\n';
      else if (e == U'r')
        *out += U'\r';
      else if (e == U't')
        *out += U'\t';
      else if (e == U'u') {
        const std::optional<char32_t> u = unit();
        if (!u) return false;
        if (*u >= 0xDC00 && *u <= 0xDFFF) return false;
        if (*u >= 0xD800 && *u <= 0xDBFF) {
          if (!eat(U'\\') || !eat(U'u')) return false;
          const std::optional<char32_t> low = unit();
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
          *out += 0x10000 + ((*u - 0xD800) << 10) + (*low - 0xDC00);
        } else {
          *out += *u;
        }
      } else {
        return false;
      }
    }
  }

  std::u32string s_;
  std::size_t at_ = 0;
  bool overLimit_ = false;
};

std::size_t utf8Bytes(const std::u32string& text) {
  std::size_t n = 0;
  for (const char32_t c : text) n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  return n;
}

bool plainToken(const std::u32string& id) {
  if (id.empty() || id.size() > 64 || id[0] == U'.') return false;
  for (const char32_t c : id) {
    const bool ok = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
                    c == U'-' || c == U'_' || c == U'.';
    if (!ok) return false;
  }
  return true;
}

struct Entry {
  std::u32string id, name, appName;
  bool hasName = false, hasAppName = false;
};

struct Documented {
  // NotStrictJson: not for an exact comparison (see entryAsDocumented).
  enum class Verdict { Listed, Refused, NotStrictJson };
  Verdict verdict = Verdict::Refused;
  Entry entry;
};

Documented entryAsDocumented(std::string_view bytes) {
  Documented refused;
  if (bytes.size() > 8192) return refused;
  std::optional<std::u32string> decoded = fw::fuzz::decodeUtf8(bytes);
  if (!decoded) return refused;
  // Qt's parser drops a U+FEFF written as such (not as "\ufeff") at the start of the text and
  // of every string: texts holding one are held to the invariants only, as for malformed JSON.
  if (decoded->find(char32_t(0xFEFF)) != std::u32string::npos)
    return {Documented::Verdict::NotStrictJson, {}};
  Json json(std::move(*decoded));
  const auto members = json.object();
  if (!members) return json.overLimit() ? refused : Documented{Documented::Verdict::NotStrictJson, {}};
  auto find = [&](const char32_t* key) -> const Value* {
    const auto it = members->find(key);
    return it == members->end() ? nullptr : &it->second;
  };
  const Value* version = find(U"version");
  if (!version || version->kind != Value::Kind::Number || version->number != 1) return refused;
  const Value* id = find(U"id");
  if (!id || id->kind != Value::Kind::String || !plainToken(id->text) || id->text != U"fuzz") return refused;
  Documented d{Documented::Verdict::Listed, {}};
  Entry& e = d.entry;
  e.id = id->text;
  for (const auto& [key, text, has] :
       {std::tuple{U"name", &e.name, &e.hasName}, {U"appName", &e.appName, &e.hasAppName}}) {
    // A name is optional; null stands for none.
    const Value* v = find(key);
    if (!v || v->kind == Value::Kind::Null) continue;
    if (v->kind != Value::Kind::String || utf8Bytes(v->text) > 1024) return refused;
    *text = v->text;
    *has = true;
  }
  return d;
}

// The characters the documents say a name shows as U+FFFD: controls, line and paragraph
// separators, and the explicit bidirectional embeddings, overrides and isolates.
bool shownReplaced(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::u32string codePoints(const QString& s) {
  std::u32string out;
  for (const char32_t c : s.toUcs4()) out += c;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fw::fuzz::mismatch;
  using Verdict = Documented::Verdict;
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const fw::Expected<fw::ServerDescription> got =
      fw::sharing::parseSourceEntry(bytes, QString::fromLatin1(kFileId));
  const Documented doc = entryAsDocumented(std::string_view(bytes.constData(), size));
  if (doc.verdict == Verdict::NotStrictJson) {
    // Framewell's JSON parser takes some texts that are not strict JSON; what it lists from
    // them must still be what an entry may say.
    if (!got) return 0;
    if (got->value(fw::SyphonServerDescriptionUUIDKey).toString() != QString::fromLatin1(kFileId))
      mismatch("an entry listed under another id");
    // The 1024 bytes bound what the entry carries; a name is shown with each control character
    // as U+FFFD (three bytes for one) and perhaps in an isolate, so what is listed may be longer,
    // but never holds a character that is shown replaced.
    constexpr qsizetype kMostShownBytes = 3 * 1024 + 6;
    for (const QString& key : {fw::SyphonServerDescriptionNameKey, fw::SyphonServerDescriptionAppNameKey}) {
      const QString text = got->value(key).toString();
      if (!text.isValidUtf16() || text.toUtf8().size() > kMostShownBytes)
        mismatch("a name that is not text of at most 1024 bytes as shown");
      const std::u32string points = codePoints(text);
      for (std::size_t i = 0; i < points.size(); ++i) {
        const char32_t c = points[i];
        const bool isolateEnds = (i == 0 && c == 0x2068) || (i + 1 == points.size() && c == 0x2069);
        if (shownReplaced(c) && !isolateEnds)
          mismatch("a name listed with a character it must show replaced");
      }
    }
    return 0;
  }
  if (bool(got) != (doc.verdict == Verdict::Listed))
    mismatch(std::string("entry ") + (got ? "listed" : "refused (" + got.error().message + ")") +
             ", the document says the opposite");
  if (!got) return 0;
  auto same = [&](const QString& key, bool has, const std::u32string& text) {
    if (got->contains(key) != has) return false;
    return !has || codePoints(got->value(key).toString()) == text;
  };
  auto shown = [](const std::u32string& text) {
    std::u32string out;
    bool rightToLeft = false;
    for (const char32_t c : text) {
      if (shownReplaced(c)) {
        out += char32_t{0xFFFD};
        continue;
      }
      const QChar::Direction d = QChar::direction(c);
      rightToLeft = rightToLeft || d == QChar::DirR || d == QChar::DirAL;
      out += c;
    }
    return rightToLeft ? char32_t{0x2068} + out + char32_t{0x2069} : out;
  };
  if (!same(fw::SyphonServerDescriptionUUIDKey, true, doc.entry.id) ||
      !same(fw::SyphonServerDescriptionNameKey, doc.entry.hasName, shown(doc.entry.name)) ||
      !same(fw::SyphonServerDescriptionAppNameKey, doc.entry.hasAppName, shown(doc.entry.appName)))
    mismatch("entry listed with other texts");
  return 0;
}
