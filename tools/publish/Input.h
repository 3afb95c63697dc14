#pragma once

// Frames read from a file or a pipe for framewell-publish --input: YUV4MPEG2 (4:2:0, 4:2:2 and
// 4:4:4, 8 bits, converted to BGRA with libyuv) or raw BGRA of a size given by the caller.
// Everything in the stream is untrusted: header fields are checked before anything is sized
// from them. Plain C++; one thread.

#include "platform/foundation/Expected.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::publish {

enum class Chroma { C420, C422, C444 };

// What a YUV4MPEG2 stream header says.
struct Y4MHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Frames per second as a fraction; nothing when the header has no (usable) F field.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> rate;
  Chroma chroma = Chroma::C420;
  bool fullRange = false;  // XCOLORRANGE=FULL; otherwise limited (16 to 235)
};

// Parses the header line without its "\n". Fails, naming the field, for a missing or malformed
// size, a size of 0 or over `maxDimension`, interlaced pictures, and colour spaces other than
// 8-bit 4:2:0, 4:2:2 and 4:4:4.
Expected<Y4MHeader> parseY4MHeader(std::string_view line, std::uint32_t maxDimension);

// Bytes of one frame's planes, in the stream: Y, then Cb and Cr of the subsampled size.
std::uint64_t y4mFrameBytes(const Y4MHeader& header);

// A source of BGRA frames (top row first, packed rows) from a stream.
class FrameInput {
 public:
  struct Format {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> rate;  // from the stream, if it says
    std::string description;                                      // "YUV4MPEG2 4:2:0", "raw BGRA"
  };

  // Reads from `file` (not owned; it must outlive the input). With `rawSize` the stream is raw
  // BGRA of that size unless it begins with "YUV4MPEG2 "; without it, it must be YUV4MPEG2.
  // Reads the stream header, so fails on a bad header or a size over `maxDimension`.
  static Expected<std::unique_ptr<FrameInput>> open(
      std::FILE* file, std::optional<std::pair<std::uint32_t, std::uint32_t>> rawSize,
      std::uint32_t maxDimension);

  virtual ~FrameInput() = default;
  virtual const Format& format() const = 0;

  // The next frame into `bgra` (resized to width * height * 4). True with a frame; false at the
  // end of the stream exactly between frames; an error for a frame cut short, a bad frame
  // header or a read error.
  virtual Expected<bool> next(std::vector<std::uint8_t>& bgra) = 0;

  // Starts again at the first frame; only for a seekable file.
  virtual Status rewind() = 0;
};

}  // namespace fw::publish
