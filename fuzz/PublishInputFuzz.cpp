// Fuzz target: what framewell-publish --input reads, a file or pipe from anywhere. The input is
// the stream. Its first line goes through the YUV4MPEG2 header parser; then the whole stream is
// read as the tool reads it (YUV4MPEG2, or raw BGRA of 2 x 2 when it does not begin with
// "YUV4MPEG2 "), with frames up to 64 x 64 so that a run stays fast. The target reads the same
// bytes as the YUV4MPEG2 format and docs/publishing.md describe them and requires that both
// agree on the header's fields, on how many frames the stream holds and on how it ends.

#include "fuzz/FuzzSupport.h"
#include "tools/publish/Input.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fw::publish::Chroma;

constexpr std::string_view kMagic = "YUV4MPEG2 ";

struct Header {
  std::uint32_t width = 0, height = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> rate;
  Chroma chroma = Chroma::C420;
  bool fullRange = false;
  friend bool operator==(const Header&, const Header&) = default;
};

// A number of the header: 1 to 9 decimal digits.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + std::uint64_t(c - '0');
  }
  return v;
}

// The stream header: "YUV4MPEG2" and fields separated by spaces, each a tag letter and its
// value. W and H: the size, 1 to `most`. F: the rate as "n:d", "0:0" when unknown, else 0.1 to
// 1000 frames/s. I: "p" (progressive) or "?" only. C: 4:2:0 ("420jpeg", "420paldv", "420mpeg2",
// "420"), "422" or "444", 4:2:0 without it. X: "XCOLORRANGE=FULL" or "=LIMITED". Other fields
// (A, the pixel aspect, and tags this reader does not know) change nothing.
std::optional<Header> headerAsDocumented(std::string_view line, std::uint64_t most) {
  if (line.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  Header h;
  bool width = false, height = false;
  std::size_t at = kMagic.size();
  while (at <= line.size()) {
    const std::size_t space = std::min(line.find(' ', at), line.size());
    const std::string_view f = line.substr(at, space - at);
    at = space + 1;
    if (f.empty()) continue;
    const std::string_view v = f.substr(1);
    if (f[0] == 'W' || f[0] == 'H') {
      const auto n = decimal(v);
      if (!n || *n < 1 || *n > most) return std::nullopt;
      (f[0] == 'W' ? h.width : h.height) = std::uint32_t(*n);
      (f[0] == 'W' ? width : height) = true;
    } else if (f[0] == 'F') {
      const std::size_t colon = v.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      const auto n = decimal(v.substr(0, colon)), d = decimal(v.substr(colon + 1));
      if (!n || !d) return std::nullopt;
      if (*n == 0 || *d == 0) continue;
      if (*n * 10 < *d || *n > *d * 1000) return std::nullopt;
      h.rate = std::pair{std::uint32_t(*n), std::uint32_t(*d)};
    } else if (f[0] == 'I') {
      if (v != "p" && v != "?") return std::nullopt;
    } else if (f[0] == 'C') {
      if (v == "420jpeg" || v == "420paldv" || v == "420mpeg2" || v == "420")
        h.chroma = Chroma::C420;
      else if (v == "422")
        h.chroma = Chroma::C422;
      else if (v == "444")
        h.chroma = Chroma::C444;
      else
        return std::nullopt;
    } else if (f[0] == 'X') {
      if (v == "COLORRANGE=FULL") h.fullRange = true;
      if (v == "COLORRANGE=LIMITED") h.fullRange = false;
    }
  }
  if (!width || !height) return std::nullopt;
  return h;
}

struct Stream {
  bool opened = false;
  std::size_t frames = 0;
  bool endsCleanly = false;  // at the end of the input, exactly between frames
};

constexpr std::size_t kMostFrames = 64;
constexpr std::uint32_t kMostSide = 64;

// The stream: a YUV4MPEG2 header line (its end within 4096 bytes after "YUV4MPEG2 "), then
// frames, each a line "FRAME" (with fields after a space, at most 1024 bytes) and the planes
// Y, Cb, Cr of the subsampled size; or raw BGRA frames of 2 x 2.
Stream streamAsDocumented(std::string_view s) {
  Stream r;
  std::size_t at = 0;
  std::uint64_t frameBytes = 16;
  if (s.substr(0, kMagic.size()) == kMagic) {
    const std::size_t end = s.find('\n');
    if (end == std::string_view::npos || end > kMagic.size() + 4096) return r;
    const auto h = headerAsDocumented(s.substr(0, end), kMostSide);
    if (!h) return r;
    const std::uint64_t w = h->width, ht = h->height;
    const std::uint64_t cw = h->chroma == Chroma::C444 ? w : (w + 1) / 2;
    const std::uint64_t ch = h->chroma == Chroma::C420 ? (ht + 1) / 2 : ht;
    frameBytes = w * ht + 2 * cw * ch;
    at = end + 1;
    r.opened = true;
    while (r.frames < kMostFrames) {
      if (at == s.size()) {
        r.endsCleanly = true;
        return r;
      }
      const std::size_t lineEnd = s.find('\n', at);
      if (lineEnd == std::string_view::npos || lineEnd - at > 1024) return r;
      const std::string_view line = s.substr(at, lineEnd - at);
      if (line != "FRAME" && line.substr(0, 6) != "FRAME ") return r;
      if (s.size() - (lineEnd + 1) < frameBytes) return r;
      at = lineEnd + 1 + frameBytes;
      ++r.frames;
    }
    return r;
  }
  if (s.empty()) return r;
  r.opened = true;
  r.frames = std::min(kMostFrames, s.size() / frameBytes);
  r.endsCleanly = r.frames < kMostFrames && s.size() % frameBytes == 0;
  if (r.frames == kMostFrames) r.endsCleanly = false;
  return r;
}

Stream readAsTheTool(const std::uint8_t* data, std::size_t size) {
  Stream r;
  std::FILE* file =
      size == 0 ? std::fopen("/dev/null", "rb") : fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (file == nullptr) fw::fuzz::mismatch("no stream for the input");
  auto input = fw::publish::FrameInput::open(file, std::pair<std::uint32_t, std::uint32_t>{2, 2}, kMostSide);
  if (input) {
    r.opened = true;
    std::vector<std::uint8_t> bgra;
    while (r.frames < kMostFrames) {
      const fw::Expected<bool> frame = (*input)->next(bgra);
      if (!frame) break;
      if (!*frame) {
        r.endsCleanly = true;
        break;
      }
      if (bgra.size() != std::size_t((*input)->format().width) * (*input)->format().height * 4)
        fw::fuzz::mismatch("a frame of another size");
      ++r.frames;
    }
  }
  std::fclose(file);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fw::fuzz::mismatch;
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  const std::string_view firstLine = s.substr(0, s.find('\n'));
  const fw::Expected<fw::publish::Y4MHeader> parsed = fw::publish::parseY4MHeader(firstLine, 8192);
  const std::optional<Header> doc = headerAsDocumented(firstLine, 8192);
  if (bool(parsed) != doc.has_value())
    mismatch(std::string("header ") + (parsed ? "accepted" : "refused (" + parsed.error().message + ")") +
             ", the document says the opposite");
  if (parsed &&
      !(Header{parsed->width, parsed->height, parsed->rate, parsed->chroma, parsed->fullRange} == *doc))
    mismatch("header read with other fields");

  const Stream got = readAsTheTool(data, size);
  const Stream expected = streamAsDocumented(s);
  if (got.opened != expected.opened || got.frames != expected.frames ||
      got.endsCleanly != expected.endsCleanly)
    mismatch("the stream reads otherwise: " + std::to_string(got.frames) + " frames, the document " +
             std::to_string(expected.frames));
  return 0;
}
