#pragma once

#include "plugin/CameraOutput.h"

#include <memory>
#include <string>
#include <vector>

namespace fw {

struct PipeWireSettings {
  std::string description = "Framewell";  // what camera lists show
  int width = 1280;
  int height = 720;
  int rate = 30;
};

struct PipeWireMode {
  int width = 0;
  int height = 0;
  int rate = 0;
  bool operator==(const PipeWireMode&) const = default;
};

// The sizes the node offers for a camera of width x height: that size first, then those of
// 1920x1080, 1280x720, 640x480 and 640x360 that fit within it (`rate` in each, the configured one).
std::vector<PipeWireMode> pipeWireModes(int width, int height, int rate);
// The rates the node offers in every size: the configured one first, then 60, 30 and 15.
std::vector<int> pipeWireRates(int rate);

// A PipeWire camera node (media.class Video/Source, media.role Camera) named
// "framewell-camera" that offers BGRx and YUY2 pictures in the modes above. format() is the
// size the reader chose, so that the camera fits its frames straight into it (aspect kept);
// the configured one while no reader has chosen. The node drives itself: each picture handed
// over is one graph cycle, fewer for a reader at a lower rate than the camera's, more (the
// picture again, evenly spaced) for one at a higher rate. open() fails, with the reason
// logged, when no PipeWire daemon runs for this user.
std::unique_ptr<CameraOutput> makePipeWireOutput(PipeWireSettings settings, LogFunction log);

}  // namespace fw
