/*
 * Presents one frame as an image, read either in the publisher's slot or from a copy. A set pool_
 * marks the first case and tells the destructor to hand the slot back.
 */
#include "platform/sharing/SlotImage.h"

#include "platform/sharing/MainThread.h"

#include <cstring>

namespace fw::sharing {

SlotImage::SlotImage(std::shared_ptr<ClientCore> core, std::shared_ptr<TexturePool> textures,
                     PendingFrame pending, bool keepSlot)
    : core_(std::move(core)),
      textures_(std::move(textures)),
      pool_(std::move(pending.pool)),
      frame_(pending.frame),
      link_(pending.link) {
  // The frame was checked to lie inside its slot, and the memory cannot shrink (it is sealed).
  const std::uint8_t* slot = pool_->slot(frame_.slot);
  pixels_ = {slot, frame_.stride, frame_.width, frame_.height};
  if (!keepSlot) {
    // The copy drops the padding between rows: at width 100 and stride 512, rowBytes is 400 and
    // row 2 moves from offset 1024 to 800.
    const std::size_t rowBytes = std::size_t(frame_.width) * 4;
    copy_.resize(rowBytes * frame_.height);
    for (std::uint32_t y = 0; y < frame_.height; ++y) {
      std::memcpy(copy_.data() + y * rowBytes, slot + std::size_t(y) * frame_.stride, rowBytes);
    }
    pixels_ = {copy_.data(), rowBytes, frame_.width, frame_.height};
    pool_.reset();
  }
}

SlotImage::~SlotImage() {
  if (pool_) {
    {
      std::lock_guard lock(core_->mutex);
      --pool_->heldByImages;
    }
    core_->giveBack(link_, frame_);
  }
  // Off the main thread, the texture and the reference to the texture pool are both passed there
  // to be destroyed.
  if (!onMainThread()) {
    destroyOnMainThread(std::make_shared<GLTexture>(std::move(texture_)));
    destroyOnMainThread(std::move(textures_));
    return;
  }
  textures_->giveBack(std::move(texture_), textureSize());
}

GLuint SlotImage::textureName() const {
  if (!uploaded_ && onMainThread()) {
    // Set before the upload, so it is tried only once. A call from another thread leaves it false,
    // and the main thread can still upload later.
    uploaded_ = true;
    texture_ = textures_->upload(pixels_, core_->id);
  }
  return texture_.get();
}

FrameSize SlotImage::textureSize() const { return {double(frame_.width), double(frame_.height)}; }

}  // namespace fw::sharing
