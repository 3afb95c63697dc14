#pragma once

// framewellsink: publishes the video it receives (BGRA or BGRx, any size and rate) as one
// Framewell source. The source is published when the element starts (READY to PAUSED) and
// withdrawn at EOS and when it stops.

#include <gst/video/gstvideosink.h>

G_BEGIN_DECLS

#define FW_TYPE_FRAMEWELL_SINK (fw_framewell_sink_get_type())
G_DECLARE_FINAL_TYPE(FwFramewellSink, fw_framewell_sink, FW, FRAMEWELL_SINK, GstVideoSink)

G_END_DECLS
