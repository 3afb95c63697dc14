#pragma once

// A small RTSP server on 127.0.0.1 for tests, built on GStreamer's RTSP server library: it
// listens on a free port from construction to destruction and serves one stream at one path,
// made for each client session from a pipeline description. Its own thread runs the server's
// main loop. Needs gst_init() first. (The library's headers bring in GIO, whose "signals" clash
// with Qt's keyword: they stay in the source file.)

#include <memory>
#include <string>

namespace fw::test {

class LocalRtspServer {
 public:
  // `launch` is a bin description whose payloader is named pay0, e.g.
  // "( videotestsrc ! x264enc ! rtph264pay name=pay0 pt=96 )"; `path` starts with '/'.
  LocalRtspServer(const std::string& path, const std::string& launch);
  ~LocalRtspServer();
  LocalRtspServer(const LocalRtspServer&) = delete;
  LocalRtspServer& operator=(const LocalRtspServer&) = delete;

  // False when the server could not listen.
  bool ok() const;
  // "rtsp://127.0.0.1:<port><path>"
  std::string url() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace fw::test
