/*
 * Gives a frame that has only CPU pixels a rectangle texture, made when it is first drawn.
 * textureName() triggers upload() once; that checks the pixels against the frame's size and the GL
 * limit, then copies them in one transfer or row by row. A rejected frame leaves texture_ empty,
 * so its name stays 0. The logged_ flag is shared between frames, which keeps a source of bad
 * frames from filling the log.
 */
#include "pipeline/CpuFrameTexture.h"

#include "platform/foundation/SystemLog.h"
#include "platform/gl/GLState.h"

#include <utility>

namespace fw {

namespace {

// Why the pixels cannot make the frame's texture, or empty when they can.
QString unusable(const std::optional<FramePixels>& pixels, FrameSize size, GLint maxSize) {
  if (!pixels || pixels->data == nullptr) return QStringLiteral("it has no pixels");
  // Compared as doubles, so a fractional texture size such as 640.5 matches no pixel width and is
  // refused.
  if (double(pixels->width) != size.width || double(pixels->height) != size.height || pixels->width == 0 ||
      pixels->height == 0)
    return QStringLiteral("its pixels are not its size");
  if (pixels->stride < std::size_t(pixels->width) * 4) return QStringLiteral("its rows overlap");
  // The 2^30 tests catch what the casts hide: 3000000000 turns negative as a GLint and would pass
  // as below maxSize.
  if (GLint(pixels->width) > maxSize || GLint(pixels->height) > maxSize || pixels->width > 1u << 30 ||
      pixels->height > 1u << 30)
    return QStringLiteral("it exceeds this GL's texture limit");
  return {};
}

}  // namespace

CpuFrameTexture::CpuFrameTexture(std::shared_ptr<SyphonImage> frame, std::shared_ptr<GLContext> context,
                                 std::shared_ptr<bool> logged)
    : frame_(std::move(frame)), context_(std::move(context)), logged_(std::move(logged)) {}

CpuFrameTexture::~CpuFrameTexture() = default;

GLuint CpuFrameTexture::textureName() const {
  if (!uploaded_) {
    // Set before the attempt, so a frame that fails is not tried again on each draw.
    uploaded_ = true;
    upload();
  }
  return texture_.get();
}

void CpuFrameTexture::upload() const {
  if (!context_) return;
  ScopedContext scope(context_);
  QOpenGLFunctions_3_2_Core* f = context_->functions();
  GLint maxSize = 0;
  f->glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &maxSize);
  const std::optional<FramePixels> pixels = frame_->cpuPixels();
  const FrameSize size = frame_->textureSize();
  if (const QString why = unusable(pixels, size, maxSize); !why.isEmpty()) {
    // exchange() returns the old flag while setting it: the first bad frame gets false and is
    // logged, later ones return here.
    if (logged_ && std::exchange(*logged_, true)) return;
    systemLog(QStringLiteral("Framewell: a %1x%2 frame cannot be shown: %3")
                  .arg(size.width)
                  .arg(size.height)
                  .arg(why));
    return;
  }
  const GLsizei width = GLsizei(pixels->width), height = GLsizei(pixels->height);
  GLuint name = 0;
  f->glGenTextures(1, &name);
  texture_ = GLTexture(context_, name);
  ScopedBind bound(f, GLBindingPoint::TextureRectangle, name);
  f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // In one transfer when the rows lie bottom first at a whole number of pixels apart; row by row
  // otherwise, the top row first in memory going to the last texel row.
  const bool whole = !pixels->topRowFirst && pixels->stride % 4 == 0;
  // GL counts the row length in pixels: a stride of 2568 bytes becomes 642, even for a 640 pixel
  // wide frame. The row-by-row path leaves it 0, since each transfer is a single row.
  ScopedPixelStore store(f, PixelTransfer::Unpack,
                         PixelStore{.rowLength = whole ? GLint(pixels->stride / 4) : 0, .alignment = 1});
  // With null data this only allocates the storage, which the loop below then fills.
  f->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                  whole ? pixels->data : nullptr);
  if (whole) return;
  for (GLsizei row = 0; row < height; ++row) {
    // With 3 rows stored top first, texel row 0 takes memory row 2 and texel row 2 takes memory
    // row 0.
    const std::size_t memoryRow = pixels->topRowFirst ? std::size_t(height - 1 - row) : std::size_t(row);
    f->glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, row, width, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                       pixels->data + memoryRow * pixels->stride);
  }
}

}  // namespace fw
