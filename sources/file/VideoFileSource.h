#pragma once

// A video file as a source: GStreamer decodes it (decodebin picks the demuxer and decoder) and
// plays it at its own rate, from the start again at its end.

#include "sources/VideoSource.h"

#include <memory>
#include <string>

namespace fw {

struct VideoFileSettings {
  std::string path;
  bool loop = true;  // false: the source ends at the file's end, with no problem reported
};

// The name a file is listed by: its file name without the folders.
std::string videoFileSourceName(const std::string& path);

// start() fails at once for a file that cannot be opened. A file that is no video, has no video
// stream, or needs a decoder that is not installed is reported through the problem handler as
// one sentence (for a missing decoder, the one GStreamer names and where Debian has it).
// Audio in the file is decoded and discarded.
std::unique_ptr<VideoSource> makeVideoFileSource(VideoFileSettings settings, SourceHandlers handlers);

}  // namespace fw
