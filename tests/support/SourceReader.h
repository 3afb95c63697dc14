#pragma once

// Reads a published source back through the application's own frame-sharing client: the frame
// arrives in a GL rectangle texture, which is read back through a framebuffer (needs the
// QApplication of fw_test_support_qtmain and a display, Xvfb), or its pixels are read where they
// arrived, in the publisher's shared memory (needs a QCoreApplication only). Main thread.

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace fw {
class GLContext;
class SyphonImage;
}  // namespace fw

namespace fw::test {

// The texels of `image`'s rectangle texture, read back through a framebuffer with `context`
// made current meanwhile: 0xAARRGGBB of texel (x, row) at [row * width + x], texel row 0 (the
// picture's bottom row) first. Empty when the texture cannot be read. Main thread.
std::vector<std::uint32_t> readTexels(const std::shared_ptr<GLContext>& context, const SyphonImage& image);

// One received picture, top row first.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> argb;  // 0xAARRGGBB of pixel (x, y) at [y * width + x]
  std::uint32_t rgb(std::uint32_t x, std::uint32_t y) const {
    return argb[std::size_t(y) * width + x] & 0xFFFFFF;
  }
};

// The id of the first listed source whose name is `name`, once the directory lists one.
std::optional<QString> waitForSourceNamed(const QString& name, std::chrono::milliseconds timeout);

class SourceReader {
 public:
  enum class Reading {
    Texture,    // through the client's GL texture, as the application's preview draws it
    CpuPixels,  // from the frame's memory, without GL
  };

  // Connects to the source with id `id`. `ok()` is false when there is no GL context (Texture)
  // or no client could be made.
  explicit SourceReader(const QString& id, Reading reading = Reading::Texture);
  ~SourceReader();
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  bool ok() const;

  // Takes new frames until one satisfies `accept` (any frame when empty) and returns it; nothing
  // when none did within `timeout`.
  std::optional<Picture> waitForFrame(std::chrono::milliseconds timeout,
                                      const std::function<bool(const Picture&)>& accept = {});

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace fw::test
