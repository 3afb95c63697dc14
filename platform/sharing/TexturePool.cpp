/*
 * Copies frame pixels from CPU memory into rectangle textures and recycles the textures that
 * images release. upload() looks in free_ for one of the frame's size, then settles for another
 * size, and generates a new one when the list is empty. giveBack() refills that list with each
 * texture's size, which decides whether a later upload can skip allocating storage. The GL state
 * that upload() saves is put back before an upload error is reported.
 */
#include "platform/sharing/TexturePool.h"

#include "platform/foundation/SystemLog.h"

namespace fw::sharing {

namespace {

// Released textures kept for reuse.
constexpr std::size_t kPoolSize = 3;

}  // namespace

void TexturePool::giveBack(GLTexture texture, FrameSize size) {
  // A texture not moved into the list is destroyed with the parameter, as a fourth one offered to
  // a full list is.
  if (texture && free_.size() < kPoolSize) free_.emplace_back(std::move(texture), size);
}

GLTexture TexturePool::upload(const FramePixels& pixels, const QString& id) {
  if (!context_) return {};
  ScopedContext scope(context_);
  QOpenGLFunctions_3_2_Core* f = context_->functions();
  GLint maxSize = 0;
  f->glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &maxSize);
  if (GLint(pixels.width) > maxSize || GLint(pixels.height) > maxSize) {
    systemLog(QStringLiteral("Frame sharing: server %1: a %2x%3 frame exceeds this GL's texture limit")
                  .arg(id)
                  .arg(pixels.width)
                  .arg(pixels.height));
    return {};
  }
  const FrameSize size{double(pixels.width), double(pixels.height)};
  GLTexture texture;
  bool sized = false;
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->second == size) {
      texture = std::move(it->first);
      free_.erase(it);
      sized = true;
      break;
    }
  }
  // A texture of another size still saves generating a name; sized stays false, so its storage is
  // made anew below.
  if (!texture && !free_.empty()) {
    texture = std::move(free_.back().first);
    free_.pop_back();
  }
  if (!texture) {
    GLuint name = 0;
    f->glGenTextures(1, &name);
    texture = GLTexture(context_, name);
  }
  GLint previousTexture = 0, previousUnpackBuffer = 0, rowLength = 0, alignment = 0, skipRows = 0,
        skipPixels = 0;
  f->glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &previousTexture);
  f->glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &previousUnpackBuffer);
  f->glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
  f->glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  f->glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skipRows);
  f->glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skipPixels);
  // Errors left by earlier GL calls are cleared, or the check after the upload would blame this
  // frame for them.
  while (f->glGetError() != GL_NO_ERROR) {
  }
  f->glBindTexture(GL_TEXTURE_RECTANGLE, texture.get());
  if (!sized) {
    f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The unsized internal format lets the GL store the texels in the order they arrive
    // (B, G, R, A bytes), so the upload is a plain copy. GL_RGBA8 makes Mesa keep R, G, B, A
    // and swizzle every texel of every frame: several milliseconds at 1920x1080.
    f->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, GLsizei(pixels.width), GLsizei(pixels.height), 0,
                    GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
  }
  // With a buffer bound here, GL would read pixels.data as an offset into that buffer, not as a
  // CPU address.
  f->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  // GL counts the row length in pixels, here 4 bytes each: a stride of 7936 bytes gives 1984, so
  // 64 padding pixels are skipped after each row of 1920.
  f->glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(pixels.stride / 4));
  f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  f->glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  f->glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  f->glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, GLsizei(pixels.width), GLsizei(pixels.height), GL_BGRA,
                     GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data);
  const GLenum error = f->glGetError();
  f->glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
  f->glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  f->glPixelStorei(GL_UNPACK_SKIP_ROWS, skipRows);
  f->glPixelStorei(GL_UNPACK_SKIP_PIXELS, skipPixels);
  f->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(previousUnpackBuffer));
  f->glBindTexture(GL_TEXTURE_RECTANGLE, GLuint(previousTexture));
  // The failed texture is dropped, not put in free_, where a later frame of its size would reuse
  // it without allocating.
  if (error != GL_NO_ERROR) {
    systemLog(QStringLiteral("Frame sharing: server %1: upload of a %2x%3 frame failed (GL error %4)")
                  .arg(id)
                  .arg(pixels.width)
                  .arg(pixels.height)
                  .arg(error, 4, 16, QLatin1Char('0')));
    return {};
  }
  return texture;
}

}  // namespace fw::sharing
