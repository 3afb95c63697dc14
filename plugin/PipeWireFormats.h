#pragma once

// The formats the camera's PipeWire node offers: its modes (sizes and rates) and the EnumFormat
// parameters that announce them.

#include "plugin/PipeWireOutput.h"

#include <spa/param/video/raw.h>
#include <spa/pod/builder.h>

#include <vector>

namespace fw {

// One EnumFormat of `format` in every mode, built in `b`: sizes and rates as choices, the
// configured ones first (the default). YUY2 is announced as BT.601, limited range. The pod lives
// in `b`'s buffer.
const spa_pod* pipeWireEnumFormat(spa_pod_builder& b, spa_video_format format,
                                  const PipeWireSettings& settings, const std::vector<PipeWireMode>& modes);

}  // namespace fw
