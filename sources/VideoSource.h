#pragma once

// Sources of video other than frame sharing: a PipeWire stream, the screen through the desktop's
// ScreenCast portal, a video file. Each kind lives in a folder of its own and hands out the same
// thing: CPU frames in BGRA, on a thread of its own, through the handlers given at construction.

#include "platform/foundation/Expected.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace fw {

// One picture of a source: width x height pixels of 4 bytes, B, G, R, A in memory (libyuv's
// "ARGB", PixelFormat.h's 'BGRA'), alpha 255, top row first, rows `stride` bytes apart
// (stride >= width * 4). Never changes once handed out; the bytes live as long as the frame.
struct VideoFrame {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  // monotonicNanoseconds() when the picture reached the source.
  std::uint64_t timestamp = 0;
  // Frames a source has handed out before this one; a gap means the source dropped pictures.
  std::uint64_t sequence = 0;
  const std::uint8_t* pixels = nullptr;
  // Keeps `pixels` alive (a buffer of the source's pool).
  std::shared_ptr<const void> storage;
};

// What a source calls. Both run on a thread of the source's (which one depends on the kind: a
// PipeWire loop, a decoder's streaming thread, the caller's thread for the screen portal's
// answers), never two at a time for one source, and never once stop() has returned.
struct SourceHandlers {
  // Receives each new picture. Should return quickly: the source's thread waits meanwhile, and a
  // handler that holds on to frames keeps their buffers from going back to the pool.
  std::function<void(std::shared_ptr<const VideoFrame>)> frame;
  // Receives one sentence a user can act on when the source cannot go on (or could not start):
  // what failed and what to do, made from SourceSentences.h's patterns so that the window can show
  // it in the user's language. The source delivers no frames after it.
  std::function<void(const std::string&)> problem;
};

// A started source delivers frames until it is stopped or reports a problem. Used from one
// thread (the caller's); never throws.
class VideoSource {
 public:
  virtual ~VideoSource() = default;
  // Begins delivering frames. An error here is the problem sentence (the handler is not called
  // for it); a problem found later goes to the problem handler.
  virtual Status start() = 0;
  // Ends delivery: no handler call starts after it returns, and the source frees what it holds.
  // Calling it again, or on a source never started, does nothing. The destructor stops too.
  virtual void stop() = 0;
};

}  // namespace fw
