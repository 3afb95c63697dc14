#pragma once

// The start-up splash's two pictures and their textures.

#include "platform/gl/GLObjects.h"
#include "platform/sharing/Syphon.h"

#include <QImage>
#include <QString>

#include <memory>
#include <optional>

namespace fw {

// "framewell-splash-bkg.png" (the background) and "framewell-splash-text.png" (the text) from a
// resource folder, read on first use and kept. Each holds two pixels per point of its nominal size.
class SplashPictures {
 public:
  explicit SplashPictures(QString resourceDir);

  struct Pictures {
    QImage background;
    QImage text;
  };
  // Both pictures, or null when either cannot be read; that is said once in the system log.
  const Pictures* pictures();

 private:
  QString dir_;
  std::optional<Pictures> pictures_;
  bool missingLogged_ = false;
};

// A picture's nominal size in points: half its size in pixels.
FrameSize nominalSize(const QImage& picture);

// A GL_TEXTURE_RECTANGLE in `context` (current) holding `picture` rasterised as premultiplied
// RGBA (what the splash's blend function expects), first row first, minifying filter linear. A
// null picture gives a texture without an image. Leaves the unpack state as it found it.
GLTexture makeSplashTexture(const std::shared_ptr<GLContext>& context, const QImage& picture);

}  // namespace fw
