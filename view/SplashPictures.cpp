/*
 * Reads the splash's picture files lazily, as a pair, and uploads a picture as a rectangle
 * texture. The images pictures() hands out are what nominalSize() measures and makeSplashTexture()
 * converts and uploads; only that last step needs a current GL context.
 */
#include "view/SplashPictures.h"

#include "platform/foundation/SystemLog.h"
#include "platform/gl/GLState.h"

#include <QDir>

namespace fw {

namespace {

const QString kSplashBkgName = QStringLiteral("framewell-splash-bkg.png");
const QString kSplashTextName = QStringLiteral("framewell-splash-text.png");

}  // namespace

SplashPictures::SplashPictures(QString resourceDir) : dir_(std::move(resourceDir)) {}

const SplashPictures::Pictures* SplashPictures::pictures() {
  // The pointer refers into this object's own storage, which is not reassigned once filled, so it
  // stays valid while the object lives.
  if (pictures_) return &*pictures_;
  if (!dir_.isEmpty()) {
    QImage background(QDir(dir_).filePath(kSplashBkgName));
    QImage text(QDir(dir_).filePath(kSplashTextName));
    if (!background.isNull() && !text.isNull()) {
      pictures_ = Pictures{std::move(background), std::move(text)};
      return &*pictures_;
    }
  }
  // A failure is not remembered: later calls try the files again, and the flag silences only the
  // repeated log line.
  if (!missingLogged_) {
    missingLogged_ = true;
    systemLog(QStringLiteral("Splash pictures %1 and %2 not found in %3")
                  .arg(kSplashBkgName, kSplashTextName, dir_));
  }
  return nullptr;
}

FrameSize nominalSize(const QImage& picture) { return {picture.width() / 2.0, picture.height() / 2.0}; }

GLTexture makeSplashTexture(const std::shared_ptr<GLContext>& context, const QImage& picture) {
  QOpenGLFunctions_3_2_Core* f = context->functions();
  const QImage bitmap = picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  GLuint name = 0;
  f->glGenTextures(1, &name);
  GLTexture texture(context, name);
  // Row length counts pixels, not bytes: at four bytes each, a 400-byte row gives 100.
  ScopedPixelStore unpack(
      f, PixelTransfer::Unpack,
      PixelStore{.rowLength = static_cast<GLint>(bitmap.bytesPerLine() / 4), .alignment = 1});
  ScopedBind bind(f, GLBindingPoint::TextureRectangle, name);
  f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  // Rows in the bitmap's order: its first row lands where the splash quad has t = 0, the top.
  if (!bitmap.isNull()) {
    f->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, bitmap.width(), bitmap.height(), 0, GL_RGBA,
                    GL_UNSIGNED_BYTE, bitmap.constBits());
  }
  return texture;
}

}  // namespace fw
