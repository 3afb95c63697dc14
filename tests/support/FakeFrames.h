#pragma once

// A frame image and a frame client that stand in for the frame-sharing layer's where a test
// needs frames of its own choosing. Pixels are 32-bit values 0xAARRGGBB, which is B, G, R, A in
// memory on this machine, as GL_BGRA with GL_UNSIGNED_INT_8_8_8_8_REV has them.

#include "platform/gl/GLObjects.h"
#include "platform/sharing/Syphon.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace fw::test {

// The colour of picture pixel (x, y), y counted from the picture's top row.
using PixelRule = std::function<std::uint32_t(int x, int y)>;

// A frame image as the frame client hands them out.
class FakeFrameImage : public SyphonImage {
 public:
  // An image of `size` without a texture of its own: textureName() gives `name` (not a GL
  // object unless the test made one), cpuPixels() gives `pixels`.
  explicit FakeFrameImage(FrameSize size, std::optional<FramePixels> pixels = std::nullopt, GLuint name = 0);
  // An image over a GL_TEXTURE_RECTANGLE in `context` whose texel row 0 is the picture's bottom
  // row, as the frame client's are. Makes `context` current for the upload and restores the
  // previous one. Main thread.
  FakeFrameImage(const std::shared_ptr<GLContext>& context, int width, int height, const PixelRule& picture);

  GLuint textureName() const override {
    ++textureNameCalls;
    return texture_ ? texture_.get() : name_;
  }
  FrameSize textureSize() const override { return size_; }
  std::optional<FramePixels> cpuPixels() const override { return pixels_; }

  // How often a draw asked for the texture: a frame client uploads on the first ask.
  mutable int textureNameCalls = 0;

 private:
  GLTexture texture_;
  FrameSize size_;
  std::optional<FramePixels> pixels_;
  GLuint name_ = 0;
};

// A frame client that serves images of the size the test sets and, like the real one, hands out
// nothing once stopped. Main thread only, as the real one's newFrameImage() and stop().
class FakeFrameClient : public SyphonClient {
 public:
  explicit FakeFrameClient(std::shared_ptr<GLContext> context = nullptr, NewFrameHandler frameHandler = {})
      : handler(std::move(frameHandler)), context_(std::move(context)) {}

  // A FakeFrameImage of nextSize without a texture; null when nextSize is empty or after stop().
  std::shared_ptr<SyphonImage> newFrameImage() override {
    ++imagesTaken;
    if (!nextSize || stopped_) return nullptr;
    return std::make_shared<FakeFrameImage>(*nextSize, std::nullopt, imageTextureName);
  }
  void stop() override {
    stopped_ = true;
    if (onStop) onStop();
  }
  std::shared_ptr<GLContext> context() const override { return context_; }
  bool stopped() const { return stopped_; }

  // What the test calls to report a frame, as the reader thread would.
  NewFrameHandler handler;
  // The size of the images handed out from now on; empty: no frame has arrived.
  std::optional<FrameSize> nextSize = FrameSize{1280, 720};
  // The textureName() of those images.
  GLuint imageTextureName = 0;
  // How often newFrameImage() was called, also when it gave nothing.
  int imagesTaken = 0;
  // Called by stop(), every time.
  std::function<void()> onStop;
  // What the test made this client for (a server's id, say).
  QString name;

 private:
  std::shared_ptr<GLContext> context_;
  bool stopped_ = false;
};

}  // namespace fw::test
