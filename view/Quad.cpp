#include "view/Quad.h"

#include "platform/gl/GLState.h"

namespace fw {

namespace {

// Positions are always (-X, -Y), (-X, +Y), (+X, -Y), (+X, +Y); only the texel corners differ.
// `left`/`right` are the s of the left and right edges, `bottom`/`top` the t of the bottom and top.
Quad quad(FitExtents e, float left, float right, float bottom, float top) {
  return {{-e.x, -e.y, left, bottom, -e.x, e.y, left, top, e.x, -e.y, right, bottom, e.x, e.y, right, top}};
}

}  // namespace

Quad previewQuad(FitExtents e, FrameSize textureSize) {
  const float w = static_cast<float>(textureSize.width);
  const float h = static_cast<float>(textureSize.height);
  return quad(e, 0, w, 0, h);
}

Quad splashQuad(FitExtents e, FrameSize nominalSize) {
  const float w = static_cast<float>(2 * nominalSize.width);
  const float h = static_cast<float>(2 * nominalSize.height);
  return quad(e, 0, w, h, 0);
}

Quad outputQuad(FitExtents e, FrameSize textureSize, bool mirror) {
  const float w = static_cast<float>(textureSize.width);
  const float h = static_cast<float>(textureSize.height);
  return mirror ? quad(e, w, 0, h, 0) : quad(e, 0, w, h, 0);
}

void uploadQuad(QOpenGLFunctions_3_2_Core* f, GLuint vertexBuffer, const Quad& quad) {
  ScopedBind buffer(f, GLBindingPoint::ArrayBuffer, vertexBuffer);
  f->glBufferData(GL_ARRAY_BUFFER, kQuadBytes, quad.v.data(), GL_STATIC_DRAW);
}

void drawQuad(QOpenGLFunctions_3_2_Core* f, const QuadDraw& draw) {
  ScopedBind program(f, GLBindingPoint::Program, draw.program);
  f->glActiveTexture(GL_TEXTURE0);
  ScopedBind texture(f, GLBindingPoint::TextureRectangle, draw.texture);
  GLint minFilter = GL_LINEAR, magFilter = GL_LINEAR;
  if (draw.nearest) {
    // The texture is someone else's (the frame client's): its filters go back as they were.
    f->glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, &minFilter);
    f->glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, &magFilter);
    f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  f->glUniform1f(draw.alphaLocation, draw.alpha);
  {
    ScopedBind vertexArray(f, GLBindingPoint::VertexArray, draw.vertexArray);
    if (draw.blend) {
      f->glEnable(GL_BLEND);
      f->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
    f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (draw.blend) f->glDisable(GL_BLEND);
  }
  if (draw.nearest) {
    f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, minFilter);
    f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, magFilter);
  }
}

}  // namespace fw
