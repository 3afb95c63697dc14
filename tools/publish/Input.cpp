/*
 * Reads uncompressed video from a C stream and hands it out one BGRA picture at a time.
 * FrameInput::open looks at the first ten bytes and picks a reader: YUV4MPEG2 streams have their
 * header parsed and each frame converted, while raw input is copied as it comes. Both readers pull
 * bytes through Stream, which can replay bytes already taken, so detection also works on a pipe.
 * Their next() gives true for a picture, false for an end between frames, and an error for a read
 * failure or an end inside a frame. Nothing here closes the FILE, so it must stay open as long as
 * the reader is used.
 */
#include "tools/publish/Input.h"

#include "platform/foundation/Posix.h"

#include <libyuv/convert_argb.h>

#include <cerrno>
#include <cstring>

namespace fw::publish {

namespace {

constexpr std::size_t kMaxStreamHeader = 4096;
constexpr std::size_t kMaxFrameHeader = 1024;
constexpr std::string_view kY4MMagic = "YUV4MPEG2 ";

// A decimal number of 1 to 9 digits, nothing else.
std::optional<std::uint32_t> smallNumber(std::string_view text) {
  // Nine digits give at most 999999999, which fits in 32 bits; a tenth digit could overflow the
  // sum below.
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + std::uint32_t(c - '0');
  }
  return value;
}

// Reads through a prefix of bytes already taken from the stream, then the stream itself.
class Stream {
 public:
  explicit Stream(std::FILE* file) : file_(file) {}

  // Bytes taken from the stream before, read again first.
  void prepend(std::string bytes) {
    pending_ = std::move(bytes);
    offset_ = 0;
  }

  // Up to `size` bytes; fewer only at the end of the stream or on an error (see failed()).
  std::size_t read(std::uint8_t* into, std::size_t size) {
    std::size_t got = 0;
    // Replayed bytes come first, and one call may span both sources: with 10 bytes pending and 16
    // asked for, 10 come from pending_ and 6 from the file.
    if (offset_ < pending_.size()) {
      got = std::min(size, pending_.size() - offset_);
      std::memcpy(into, pending_.data() + offset_, got);
      offset_ += got;
    }
    while (got < size) {
      const std::size_t n = std::fread(into + got, 1, size - got, file_);
      // Zero means end of stream or error alike; callers tell them apart with failed().
      if (n == 0) break;
      got += n;
    }
    return got;
  }

  // A line up to "\n" (not included), at most `limit` bytes. Nothing at the end of the stream
  // before any byte; `cut` is set when the stream ended or the limit passed inside the line.
  std::optional<std::string> line(std::size_t limit, bool* cut) {
    std::string text;
    *cut = false;
    for (;;) {
      std::uint8_t c = 0;
      // Reading byte by byte takes nothing beyond the newline, so the frame data that follows
      // stays in the stream for the next read.
      if (read(&c, 1) != 1) {
        if (text.empty()) return std::nullopt;
        *cut = true;
        return text;
      }
      if (c == '\n') return text;
      // Tested after the newline, so a line of exactly `limit` bytes still passes; the byte that
      // breaks the limit is consumed and dropped.
      if (text.size() == limit) {
        *cut = true;
        return text;
      }
      text += char(c);
    }
  }

  bool failed() const { return std::ferror(file_) != 0; }
  std::string readError() const { return posix::errnoText("cannot read the input"); }

  bool rewind() {
    // The seek goes back to byte 0, so bytes still pending would otherwise be delivered twice.
    pending_.clear();
    offset_ = 0;
    return std::fseek(file_, 0, SEEK_SET) == 0;
  }

 private:
  std::FILE* file_;
  std::string pending_;
  std::size_t offset_ = 0;
};

// Expects the file to stand just past the stream header, at the first FRAME line. Each frame is
// read whole into planes_ and then converted, so the caller's buffer is left alone when the input
// ends or fails.
class Y4MInput : public FrameInput {
 public:
  Y4MInput(std::FILE* file, Y4MHeader header) : stream_(file), header_(header) {
    format_.width = header.width;
    format_.height = header.height;
    format_.rate = header.rate;
    const char* chroma = header.chroma == Chroma::C420   ? "4:2:0"
                         : header.chroma == Chroma::C422 ? "4:2:2"
                                                         : "4:4:4";
    format_.description = std::string("YUV4MPEG2 ") + chroma + (header.fullRange ? " full range" : "");
    // Sized once, since every frame of a stream has the same size; next() reads exactly this many
    // bytes per frame.
    planes_.resize(y4mFrameBytes(header));
  }

  const Format& format() const override { return format_; }

  Expected<bool> next(std::vector<std::uint8_t>& bgra) override {
    bool cut = false;
    const auto line = stream_.line(kMaxFrameHeader, &cut);
    if (!line) {
      // No line at all is a clean end of input unless the read itself failed.
      if (stream_.failed()) return Error{stream_.readError()};
      return false;
    }
    // Counted before the checks, so error messages name the frame being read, starting from 1.
    ++frame_;
    // Parameters after "FRAME " are accepted and ignored, but a longer word such as "FRAMES" is
    // refused.
    if (cut || !(*line == "FRAME" || line->rfind("FRAME ", 0) == 0)) {
      return Error{"frame " + std::to_string(frame_) + " does not begin with a FRAME line"};
    }
    const std::size_t got = stream_.read(planes_.data(), planes_.size());
    if (got != planes_.size()) {
      if (stream_.failed()) return Error{stream_.readError()};
      return Error{"the input ends inside frame " + std::to_string(frame_) + " (" + std::to_string(got) +
                   " of " + std::to_string(planes_.size()) + " bytes)"};
    }
    convert(bgra);
    return true;
  }

  Status rewind() override {
    if (!stream_.rewind()) return Error{"the input cannot be read again from its start"};
    bool cut = false;
    stream_.line(kMaxStreamHeader, &cut);  // the stream header, checked when it was opened
    frame_ = 0;
    return {};
  }

  Stream& stream() { return stream_; }

 private:
  void convert(std::vector<std::uint8_t>& bgra) const {
    const int w = int(header_.width), h = int(header_.height);
    // Chroma sides round up as in y4mFrameBytes. The two must agree, or the plane pointers below
    // would not match the bytes read.
    const int cw = header_.chroma == Chroma::C444 ? w : (w + 1) / 2;
    const int ch = header_.chroma == Chroma::C420 ? (h + 1) / 2 : h;
    bgra.resize(std::size_t(w) * h * 4);
    const std::uint8_t* y = planes_.data();
    const std::uint8_t* u = y + std::size_t(w) * h;
    const std::uint8_t* v = u + std::size_t(cw) * ch;
    // libyuv's "ARGB" is blue, green, red, alpha in memory: the sharing layer's BGRA. Both
    // ranges use the BT.601 matrix, which the stream cannot name otherwise.
    using Converter = int (*)(const std::uint8_t*, int, const std::uint8_t*, int, const std::uint8_t*, int,
                              std::uint8_t*, int, int, int);
    Converter toBGRA = nullptr;
    switch (header_.chroma) {
      case Chroma::C420:
        toBGRA = header_.fullRange ? libyuv::J420ToARGB : libyuv::I420ToARGB;
        break;
      case Chroma::C422:
        toBGRA = header_.fullRange ? libyuv::J422ToARGB : libyuv::I422ToARGB;
        break;
      case Chroma::C444:
        toBGRA = header_.fullRange ? libyuv::J444ToARGB : libyuv::I444ToARGB;
        break;
    }
    toBGRA(y, w, u, cw, v, cw, bgra.data(), w * 4, w, h);
  }

  Stream stream_;
  Y4MHeader header_;
  Format format_;
  std::vector<std::uint8_t> planes_;
  std::uint64_t frame_ = 0;
};

class RawInput : public FrameInput {
 public:
  RawInput(std::FILE* file, std::uint32_t width, std::uint32_t height) : stream_(file) {
    format_.width = width;
    format_.height = height;
    format_.description = "raw BGRA";
  }

  const Format& format() const override { return format_; }

  Expected<bool> next(std::vector<std::uint8_t>& bgra) override {
    // The pixels are read straight into the caller's buffer, so it is resized, and may be partly
    // overwritten, even when no picture results.
    bgra.resize(std::size_t(format_.width) * format_.height * 4);
    const std::size_t got = stream_.read(bgra.data(), bgra.size());
    // Zero bytes is a clean end only at a frame boundary without a read error; any other shortfall
    // is reported below.
    if (got == 0 && !stream_.failed()) return false;
    ++frame_;
    if (got != bgra.size()) {
      if (stream_.failed()) return Error{stream_.readError()};
      return Error{"the input ends inside frame " + std::to_string(frame_) + " (" + std::to_string(got) +
                   " of " + std::to_string(bgra.size()) + " bytes)"};
    }
    return true;
  }

  Status rewind() override {
    if (!stream_.rewind()) return Error{"the input cannot be read again from its start"};
    frame_ = 0;
    return {};
  }

  Stream& stream() { return stream_; }

 private:
  Stream stream_;
  Format format_;
  std::uint64_t frame_ = 0;
};

}  // namespace

// Splits the line at spaces and takes each field by its first letter. When a field is repeated,
// the later value replaces the earlier one.
Expected<Y4MHeader> parseY4MHeader(std::string_view line, std::uint32_t maxDimension) {
  if (line.substr(0, kY4MMagic.size()) != kY4MMagic) return Error{"not a YUV4MPEG2 stream"};
  Y4MHeader header;
  bool haveWidth = false, haveHeight = false;
  std::string_view rest = line.substr(kY4MMagic.size());
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    const std::string_view field = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    // Two spaces in a row give an empty field, and field[0] below needs at least one character.
    if (field.empty()) continue;
    const std::string_view value = field.substr(1);
    auto bad = [&](const char* what) {
      return Error{"bad YUV4MPEG2 header: " + std::string(what) + " " + std::string(field)};
    };
    switch (field[0]) {
      case 'W':
      case 'H': {
        const auto n = smallNumber(value);
        if (!n || *n == 0) return bad("unusable size field");
        if (*n > maxDimension) {
          return Error{"the picture is larger than frame sharing allows (" + std::string(field) +
                       ", at most " + std::to_string(maxDimension) + ")"};
        }
        (field[0] == 'W' ? header.width : header.height) = *n;
        (field[0] == 'W' ? haveWidth : haveHeight) = true;
        break;
      }
      case 'F': {
        const std::size_t colon = value.find(':');
        const auto n = smallNumber(value.substr(0, colon));
        // Without a colon there is no denominator, so "F30" is refused while "F30:1" passes.
        const auto d = colon == std::string_view::npos ? std::nullopt : smallNumber(value.substr(colon + 1));
        if (!n || !d) return bad("unusable frame rate");
        // Leaves header.rate untouched instead of dividing by zero.
        if (*n == 0 || *d == 0) break;  // "unknown"
        const double fps = double(*n) / double(*d);
        // Both ends are allowed: 1:10 and 1000:1 pass, and 30000:1001 gives about 29.97.
        if (fps < 0.1 || fps > 1000.0) return bad("frame rate outside 0.1 to 1000 per second:");
        header.rate = std::pair{*n, *d};
        break;
      }
      case 'I':
        if (value != "p" && value != "?") return bad("interlaced pictures are not supported:");
        break;
      case 'C':
        // These names differ in where the chroma samples sit, which the conversion does not take
        // into account. Only exact names match, so high-bit-depth variants such as "420p10" are
        // refused.
        if (value == "420jpeg" || value == "420paldv" || value == "420mpeg2" || value == "420") {
          header.chroma = Chroma::C420;
        } else if (value == "422") {
          header.chroma = Chroma::C422;
        } else if (value == "444") {
          header.chroma = Chroma::C444;
        } else {
          return bad("colour space not supported (8-bit 4:2:0, 4:2:2 or 4:4:4 only):");
        }
        break;
      case 'X':
        if (value == "COLORRANGE=FULL") header.fullRange = true;
        if (value == "COLORRANGE=LIMITED") header.fullRange = false;
        break;
      default:
        // Pixel aspect (A) and fields this reader does not know change nothing it shows.
        break;
    }
  }
  if (!haveWidth || !haveHeight) return Error{"bad YUV4MPEG2 header: no W or H field"};
  return header;
}

// One full luma plane plus two chroma planes, with odd sides rounded up. For 5x3 in 4:2:0, chroma
// is 3x2, so 15 + 2 * 6 = 27 bytes; in 4:2:2 it is 3x3, giving 33. The 64-bit operands keep the
// products from wrapping at 32 bits.
std::uint64_t y4mFrameBytes(const Y4MHeader& header) {
  const std::uint64_t w = header.width, h = header.height;
  const std::uint64_t cw = header.chroma == Chroma::C444 ? w : (w + 1) / 2;
  const std::uint64_t ch = header.chroma == Chroma::C420 ? (h + 1) / 2 : h;
  return w * h + 2 * cw * ch;
}

Expected<std::unique_ptr<FrameInput>> FrameInput::open(
    std::FILE* file, std::optional<std::pair<std::uint32_t, std::uint32_t>> rawSize,
    std::uint32_t maxDimension) {
  // The first bytes tell the kinds apart; for raw input they belong to the first frame.
  std::string start(kY4MMagic.size(), '\0');
  Stream probe(file);
  const std::size_t got = probe.read(reinterpret_cast<std::uint8_t*>(start.data()), start.size());
  if (probe.failed()) return Error{probe.readError()};
  // An input shorter than the magic keeps only the bytes it had, so no padding zeros reach the raw
  // reader.
  start.resize(got);
  if (start == kY4MMagic) {
    bool cut = false;
    const auto rest = probe.line(kMaxStreamHeader, &cut);
    if (!rest || cut) return Error{"bad YUV4MPEG2 header: no end of line within its first 4096 bytes"};
    auto header = parseY4MHeader(start + *rest, maxDimension);
    if (!header) return header.error();
    // The probe has consumed the header line and its newline, so the new reader, sharing the same
    // FILE, starts at the first FRAME line.
    return std::unique_ptr<FrameInput>(std::make_unique<Y4MInput>(file, *header));
  }
  if (got == 0) return Error{"the input is empty"};
  if (!rawSize) {
    return Error{"the input is not YUV4MPEG2 (for raw BGRA give --size WxH and --rate R)"};
  }
  auto raw = std::make_unique<RawInput>(file, rawSize->first, rawSize->second);
  // Without this the first picture would lack its first ten bytes and every later pixel would be
  // shifted.
  raw->stream().prepend(start);
  return std::unique_ptr<FrameInput>(std::move(raw));
}

}  // namespace fw::publish
