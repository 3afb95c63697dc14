/*
 * Finds a source by name, connects a frame client to it and turns received frames into pictures
 * with the top row first. The client's callback does no more than count reports in the shared
 * State; waitForFrame, on the caller's thread, uses up one report per attempt, fetches the frame
 * and converts it by the reading mode chosen at construction. Both conversions flip the rows,
 * because frames arrive bottom row first. Readers in texture mode share one GL context, which has
 * to exist before the client that is given it.
 */
#include "tests/support/SourceReader.h"

#include "platform/gl/GLContext.h"
#include "platform/gl/GLObjects.h"
#include "platform/sharing/Syphon.h"
#include "tests/support/TestSupport.h"

#include <atomic>

namespace fw::test {

std::vector<std::uint32_t> readTexels(const std::shared_ptr<GLContext>& context, const SyphonImage& image) {
  // Declared before the framebuffer object, so it ends after it: the framebuffer is destroyed
  // while this scope is still open.
  ScopedContext scope(context);
  QOpenGLFunctions_3_2_Core* f = context->functions();
  const auto width = GLsizei(image.textureSize().width), height = GLsizei(image.textureSize().height);
  GLuint name = 0;
  f->glGenFramebuffers(1, &name);
  GLFramebuffer fbo(context, name);
  f->glBindFramebuffer(GL_FRAMEBUFFER, fbo.get());
  f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, image.textureName(),
                            0);
  std::vector<std::uint32_t> texels;
  if (f->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
    texels.resize(std::size_t(width) * std::size_t(height));
    // With 4-byte pixels this leaves no gap between rows, as the vector expects. An alignment of 8
    // would pad a 3-pixel row from 12 to 16 bytes and write past the end.
    f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // BGRA bytes read as one little-endian word each are 0xAARRGGBB.
    f->glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
  }
  f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return texels;
}

namespace {

// One context for the process: creating and dropping one per reader makes Mesa unload and
// reload its driver, which hides the driver's own allocations from the leak checker.
std::shared_ptr<GLContext> sharedContext() {
  // The pointer is never deleted, so no static destructor drops the context at exit. A null result
  // is kept too: creation is not tried again for later readers.
  static auto* context = new std::shared_ptr<GLContext>(GLContext::create());
  return *context;
}

Picture readBack(const std::shared_ptr<GLContext>& context, const SyphonImage& image) {
  Picture picture;
  picture.width = std::uint32_t(image.textureSize().width);
  picture.height = std::uint32_t(image.textureSize().height);
  const std::vector<std::uint32_t> texels = readTexels(context, image);
  if (texels.empty()) return picture;
  // Texel row 0 is the picture's bottom row.
  picture.argb.resize(texels.size());
  // With a height of 4, texel row 0 lands in picture row 3 and texel row 3 in picture row 0.
  for (std::uint32_t row = 0; row < picture.height; ++row) {
    std::copy_n(texels.begin() + std::ptrdiff_t(row) * picture.width, picture.width,
                picture.argb.begin() + std::ptrdiff_t(picture.height - 1 - row) * picture.width);
  }
  return picture;
}

// The frame's memory holds the bottom row first.
std::optional<Picture> readPixels(const SyphonImage& image) {
  const std::optional<FramePixels> pixels = image.cpuPixels();
  if (!pixels) return std::nullopt;
  Picture picture;
  picture.width = pixels->width;
  picture.height = pixels->height;
  picture.argb.resize(std::size_t(picture.width) * picture.height);
  for (std::uint32_t row = 0; row < picture.height; ++row) {
    // Source rows are stepped by the stride, which may exceed width * 4; the output rows are
    // packed.
    const std::uint8_t* p = pixels->data + std::size_t(row) * pixels->stride;
    std::uint32_t* out = picture.argb.data() + std::size_t(picture.height - 1 - row) * picture.width;
    for (std::uint32_t x = 0; x < picture.width; ++x, p += 4)
      out[x] = std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
  }
  return picture;
}

}  // namespace

struct SourceReader::State {
  SourceReader::Reading reading = SourceReader::Reading::Texture;
  std::shared_ptr<GLContext> context;
  std::shared_ptr<SyphonClient> client;
  std::atomic<int> reports{0};
};

std::optional<QString> waitForSourceNamed(const QString& name, std::chrono::milliseconds timeout) {
  std::optional<QString> id;
  waitUntil(
      [&] {
        for (const ServerDescription& d : SyphonServerDirectory::sharedDirectory().servers()) {
          if (d.value(SyphonServerDescriptionNameKey).toString() == name) {
            id = d.value(SyphonServerDescriptionUUIDKey).toString();
            return true;
          }
        }
        return false;
      },
      timeout);
  return id;
}

SourceReader::SourceReader(const QString& id, Reading reading) : state_(std::make_shared<State>()) {
  state_->reading = reading;
  if (reading == Reading::Texture) {
    state_->context = sharedContext();
    if (!state_->context) return;
  }
  // The client is stored in the State and keeps this callback, so a strong reference here would be
  // a cycle that never frees either. A report that comes after the reader is gone finds nothing to
  // lock and is dropped.
  std::weak_ptr<State> weak = state_;
  state_->client =
      SyphonClient::create(ServerDescription{{SyphonServerDescriptionUUIDKey, id}}, state_->context, nullptr,
                           [weak](const std::shared_ptr<SyphonClient>&) {
                             if (auto s = weak.lock()) ++s->reports;
                           });
}

SourceReader::~SourceReader() {
  if (state_->client) state_->client->stop();
}

bool SourceReader::ok() const {
  return state_->client && (state_->context || state_->reading == Reading::CpuPixels);
}

std::optional<Picture> SourceReader::waitForFrame(std::chrono::milliseconds timeout,
                                                  const std::function<bool(const Picture&)>& accept) {
  if (!ok()) return std::nullopt;
  std::optional<Picture> found;
  waitUntil(
      [&] {
        if (state_->reports.load() == 0) return false;
        // Taken off before the frame is fetched, so a report arriving during the conversion still
        // counts for the next poll. A missing or rejected frame uses up its report as well.
        --state_->reports;
        const auto image = state_->client->newFrameImage();
        if (!image) return false;
        std::optional<Picture> picture =
            state_->reading == Reading::Texture ? readBack(state_->context, *image) : readPixels(*image);
        if (!picture || (accept && !accept(*picture))) return false;
        found = std::move(picture);
        return true;
      },
      timeout);
  return found;
}

}  // namespace fw::test
