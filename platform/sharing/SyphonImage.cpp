/*
 * Gives image classes a default cpuPixels() that reports no pixels.
 */
#include "platform/sharing/SyphonImage.h"

namespace fw {

SyphonImage::~SyphonImage() = default;

std::optional<FramePixels> SyphonImage::cpuPixels() const { return std::nullopt; }

}  // namespace fw
