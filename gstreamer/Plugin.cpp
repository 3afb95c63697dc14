// The "framewell" GStreamer plug-in: framewellsink publishes video as a Framewell source;
// framewellcamsrc receives what Framewell's camera shows.

#include "gstreamer/FramewellCamSrc.h"
#include "gstreamer/FramewellSink.h"

#include <gst/gst.h>

namespace {

gboolean registerElements(GstPlugin* plugin) {
  return gst_element_register(plugin, "framewellsink", GST_RANK_NONE, FW_TYPE_FRAMEWELL_SINK) &&
         gst_element_register(plugin, "framewellcamsrc", GST_RANK_NONE, FW_TYPE_FRAMEWELL_CAM_SRC);
}

}  // namespace

#define PACKAGE "framewell"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, framewell,
                  "Publish video into Framewell and receive what its camera shows", registerElements,
                  FRAMEWELL_VERSION, FRAMEWELL_LICENSE, "Framewell", "https://framewell.github.io/framewell/")
