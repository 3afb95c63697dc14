#pragma once

#include "plugin/CameraOutput.h"

#include <memory>
#include <string>

namespace fw {

struct PipeWireSettings {
  std::string description = "Framewell";  // what camera lists show
  int width = 1280;
  int height = 720;
  int rate = 30;
};

// A PipeWire camera node (media.class Video/Source, media.role Camera) named
// "framewell-camera" that offers YUYV pictures of one fixed size. The node drives itself: each
// picture handed over is one graph cycle. open() fails, with the reason logged, when no
// PipeWire daemon runs for this user.
std::unique_ptr<CameraOutput> makePipeWireOutput(PipeWireSettings settings, LogFunction log);

}  // namespace fw
