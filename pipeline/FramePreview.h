#pragma once

// The preview as the frame pipeline feeds it.

#include "platform/sharing/Syphon.h"
#include "view/SimpleImageView.h"

#include <memory>

namespace fw {

// Shows the frames it is given; hands nothing back. Main thread only.
class FramePreview {
 public:
  virtual ~FramePreview() = default;
  // The frame to show from the next display pass on; null: none.
  virtual void setImage(std::shared_ptr<SyphonImage> image) = 0;
  // YES asks for a display pass.
  virtual void setNeedsDisplay(bool needsDisplay) = 0;
};

// The application's preview: the view.
class ViewPreview final : public FramePreview {
 public:
  // `view` must outlive this.
  explicit ViewPreview(SimpleImageView& view) : view_(view) {}
  void setImage(std::shared_ptr<SyphonImage> image) override { view_.setImage(std::move(image)); }
  void setNeedsDisplay(bool needsDisplay) override { view_.setNeedsDisplay(needsDisplay); }

 private:
  SimpleImageView& view_;
};

}  // namespace fw
