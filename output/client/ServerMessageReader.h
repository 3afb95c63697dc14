#pragma once

// What a camera client reads from the frame server: the stream cut into frames and
// disconnects, every field checked against the frame protocol's limits as soon as it is there
// (docs/frame-protocol.md, sections 2 to 4). No socket: the caller reads into buffer() and
// reports with commit(). Plain C++; one thread at a time.

#include "output/protocol/FrameProtocol.h"
#include "platform/ports/PortWire.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fw {

struct ReceivedFrame {
  double width = 0.0;  // as the server sent it
  double height = 0.0;
  std::uint64_t timestamp = 0;  // host ticks (CLOCK_MONOTONIC nanoseconds)
  std::uint32_t fpsNumerator = 0;
  std::uint32_t fpsDenominator = 0;
  // trunc(width) x trunc(height) x 2 bytes of UYVY, rows back to back, top row first.
  std::vector<std::uint8_t> pixels;
};

// Grows the pixel buffer only as the pixels arrive, so that a header that announces a huge
// frame costs nothing until its bytes come (and is refused first when it announces more than
// the protocol allows).
class ServerMessageReader {
 public:
  enum class Result { NeedMore, Frame, Disconnect, Error };

  // Where the next bytes of the stream go; never empty, and never past the end of the message
  // being read, so that a caller reading at most its size takes nothing of the next message.
  std::span<std::uint8_t> buffer();
  // `n` bytes (at most buffer().size()) were written at the start of buffer(). After Frame,
  // frame() holds the frame until the next buffer(); after Error, error() says why and the
  // reader is of no further use (the caller closes the connection).
  Result commit(std::size_t n);

  const std::string& error() const { return error_; }
  ReceivedFrame& frame() { return frame_; }
  // The buffer of the frame before, handed back so that steady traffic reuses it.
  void recycle(std::vector<std::uint8_t>&& pixels) { frame_.pixels = std::move(pixels); }

 private:
  enum class Stage { Header, Lengths, Head, Pixels, Tail };

  Result fail(std::string why);
  // Goes on reading into fixed_ up to offset `until`.
  Result next(Stage stage, std::size_t until);
  Result restart(Result result);
  Result header();
  Result lengths();
  Result head();
  Result tail();

  Stage stage_ = Stage::Header;
  // The header and length table, then (reused) the fixed components: width, height and
  // timestamp at 0, the two rate fields at 24.
  std::array<std::uint8_t, wire::kHeaderSize + 8 * kFrameComponentCount> fixed_{};
  std::size_t have_ = 0;
  std::size_t wanted_ = wire::kHeaderSize;
  std::uint32_t id_ = 0, count_ = 0;
  std::size_t pixelsWanted_ = 0, pixelsHave_ = 0;
  ReceivedFrame frame_;
  std::string error_;
};

}  // namespace fw
