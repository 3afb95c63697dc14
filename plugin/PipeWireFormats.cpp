/*
 * Works out the sizes and rates to offer and writes them into a SPA format pod. The configured
 * size and rate lead their lists, because the first value of a choice is its default.
 */
#include "plugin/PipeWireFormats.h"

#include <spa/param/video/format-utils.h>

#include <utility>

namespace fw {

// Adds the common sizes that fit within the configured one on both sides, without repeating it.
// 1280x720 gives itself, 640x480 and 640x360; 640x400 gives itself and 640x360.
std::vector<PipeWireMode> pipeWireModes(int width, int height, int rate) {
  std::vector<PipeWireMode> modes{{width, height, rate}};
  for (const auto& [w, h] : {std::pair{1920, 1080}, {1280, 720}, {640, 480}, {640, 360}})
    if (w <= width && h <= height && !(w == width && h == height)) modes.push_back({w, h, rate});
  return modes;
}

// Unlike the sizes, higher rates are offered too: 24 gives 24, 60, 30, 15, and 30 gives 30, 60,
// 15.
std::vector<int> pipeWireRates(int rate) {
  std::vector<int> rates{rate};
  for (const int r : {60, 30, 15})
    if (r != rate) rates.push_back(r);
  return rates;
}

const spa_pod* pipeWireEnumFormat(spa_pod_builder& b, spa_video_format format,
                                  const PipeWireSettings& settings, const std::vector<PipeWireMode>& modes) {
  spa_pod_frame object, choice;
  spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                      SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(format), 0);
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
  // An Enum choice holds its default first and then the alternatives, so the configured size is
  // written here and again from `modes`, whose first entry it is when pipeWireModes() got the same
  // size.
  spa_pod_builder_rectangle(&b, static_cast<uint32_t>(settings.width),
                            static_cast<uint32_t>(settings.height));
  for (const PipeWireMode& mode : modes)
    spa_pod_builder_rectangle(&b, static_cast<uint32_t>(mode.width), static_cast<uint32_t>(mode.height));
  spa_pod_builder_pop(&b, &choice);
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_framerate, 0);
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
  spa_pod_builder_fraction(&b, static_cast<uint32_t>(settings.rate), 1);
  // Rates form a choice separate from the sizes; the rate inside each mode is not read.
  for (const int rate : pipeWireRates(settings.rate))
    spa_pod_builder_fraction(&b, static_cast<uint32_t>(rate), 1);
  spa_pod_builder_pop(&b, &choice);
  // Must follow the pop of the choice, so that these become properties of the format object.
  if (format == SPA_VIDEO_FORMAT_YUY2)
    spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_colorMatrix, SPA_POD_Id(SPA_VIDEO_COLOR_MATRIX_BT601),
                        SPA_FORMAT_VIDEO_colorRange, SPA_POD_Id(SPA_VIDEO_COLOR_RANGE_16_235),
                        SPA_FORMAT_VIDEO_transferFunction, SPA_POD_Id(SPA_VIDEO_TRANSFER_BT709),
                        SPA_FORMAT_VIDEO_colorPrimaries, SPA_POD_Id(SPA_VIDEO_COLOR_PRIMARIES_SMPTE170M), 0);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

}  // namespace fw
