#pragma once

// The frame client's images: a frame read where it arrived, in its slot of the publisher's
// memory. Part of the client's inside.

#include "platform/gl/GLObjects.h"
#include "platform/sharing/ClientCore.h"
#include "platform/sharing/SyphonImage.h"
#include "platform/sharing/TexturePool.h"

#include <memory>
#include <vector>

namespace fw::sharing {

// Keeps the frame's slot (the pool stays mapped and the slot is not handed back while the image
// lives), or a copy of the frame of its own when keeping the slot would leave the publisher
// none. The texture is made on the first textureName() call.
class SlotImage final : public SyphonImage {
 public:
  // `keepSlot`: read the pixels in the slot, which the caller counted in the pool's
  // heldByImages, and hand it back on destruction. Otherwise the pixels are copied here, and
  // the caller hands the slot back.
  SlotImage(std::shared_ptr<ClientCore> core, std::shared_ptr<TexturePool> textures, PendingFrame pending,
            bool keepSlot);
  ~SlotImage() override;
  SlotImage(const SlotImage&) = delete;
  SlotImage& operator=(const SlotImage&) = delete;

  GLuint textureName() const override;
  FrameSize textureSize() const override;
  std::optional<FramePixels> cpuPixels() const override { return pixels_; }

 private:
  std::shared_ptr<ClientCore> core_;
  std::shared_ptr<TexturePool> textures_;
  std::shared_ptr<MappedPool> pool_;  // while the pixels are read in place
  FrameMessage frame_;
  std::uint64_t link_;
  std::vector<std::uint8_t> copy_;
  FramePixels pixels_;
  // Made on the first textureName() call, on the main thread.
  mutable bool uploaded_ = false;
  mutable GLTexture texture_;
};

}  // namespace fw::sharing
