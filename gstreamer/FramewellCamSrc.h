#pragma once

// framewellcamsrc: a camera client of Framewell's frame server, as a live source of
// video/x-raw UYVY with the frames' size, rate and timestamps. It registers again whenever the
// server goes away and a new one comes (a server that ends connections without a frame is
// asked 100 ms later, then less and less often up to every 2 s), and renegotiates when the
// frame size changes.

#include <gst/base/gstpushsrc.h>

G_BEGIN_DECLS

#define FW_TYPE_FRAMEWELL_CAM_SRC (fw_framewell_cam_src_get_type())
G_DECLARE_FINAL_TYPE(FwFramewellCamSrc, fw_framewell_cam_src, FW, FRAMEWELL_CAM_SRC, GstPushSrc)

G_END_DECLS
