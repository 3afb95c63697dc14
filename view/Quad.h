#pragma once

// The one quad the view draws with: four vertices of four floats (x, y in clip space, s, t in
// texels of a rectangle texture), in the order bottom-left, top-left, bottom-right, top-right,
// drawn as a triangle strip. The builders give what the preview, the splash and the output render
// write into the view's vertex buffer; the upload and the draw are the ones all three share.

#include "platform/sharing/Syphon.h"
#include "view/FitExtents.h"

#include <QOpenGLFunctions_3_2_Core>

#include <array>

namespace fw {

struct Quad {
  std::array<float, 16> v{};
  friend bool operator==(const Quad&, const Quad&) = default;
};

// Bytes of one quad in the vertex buffer, the distance between vertices, and where s, t start.
inline constexpr GLsizeiptr kQuadBytes = sizeof(Quad);
inline constexpr GLsizei kQuadVertexStride = 4 * sizeof(float);
inline constexpr std::size_t kQuadTexCoordOffset = 2 * sizeof(float);
static_assert(kQuadBytes == 64);

// The frame at `textureSize` texels: texel row 0, the picture's bottom row, along the bottom edge.
Quad previewQuad(FitExtents e, FrameSize textureSize);
// A splash picture of `nominalSize` points, which holds two texels per point: t = 0 (the
// picture's first row) along the top edge, texture coordinates up to twice the nominal size.
Quad splashQuad(FitExtents e, FrameSize nominalSize);
// The frame for the output read-back: t reversed, so that the picture's top row lies along the
// target's bottom row, which the read-back delivers first; `mirror` also reverses s, so that the
// picture's left column lands in the target's right column.
Quad outputQuad(FitExtents e, FrameSize textureSize, bool mirror);

// Writes all 64 bytes into `vertexBuffer` (GL_STATIC_DRAW) and leaves GL_ARRAY_BUFFER unbound.
void uploadQuad(QOpenGLFunctions_3_2_Core* f, GLuint vertexBuffer, const Quad& quad);

// One textured draw of the quad in the vertex array's buffer.
struct QuadDraw {
  GLuint program = 0;
  GLint alphaLocation = -1;  // the uniform "alpha"; -1 (missing) is ignored by GL
  GLuint vertexArray = 0;
  GLuint texture = 0;  // a GL_TEXTURE_RECTANGLE, sampled on texture unit 0
  float alpha = 1.0f;
  // Blended with GL_ONE, GL_ONE_MINUS_SRC_ALPHA (premultiplied colour); otherwise blending stays
  // off.
  bool blend = false;
  // Samples the texture with nearest filtering for this draw and puts its filters back after: for
  // a quad that maps one texel to one pixel, nearest gives the bytes linear gives at texel centres,
  // and lets a software rasteriser skip the filter.
  bool nearest = false;
};

// Uses the program, binds the texture on unit 0 and the vertex array, sets "alpha", draws the
// strip of 4 vertices, and binds vertex array, rectangle texture and program 0 again.
void drawQuad(QOpenGLFunctions_3_2_Core* f, const QuadDraw& draw);

}  // namespace fw
