#pragma once

// The view's shader program: its two GLSL 1.50 sources, compiling them and linking the program.
// Calls need the context current; main thread.

#include "platform/gl/GLObjects.h"

#include <QOpenGLFunctions_3_2_Core>

#include <memory>
#include <string>

namespace fw {

struct ShaderSources {
  std::string vertex;
  std::string fragment;
};

// The built-in pair: the vertex shader passes position and texel coordinates through (z = w = 1);
// the fragment shader samples the rectangle texture "tex" and multiplies all four channels by the
// uniform "alpha".
const ShaderSources& builtInShaderSources();

// The compiled shader's name, or 0 (leaving no shader object) when it does not compile. The
// compiler's log is not read.
GLuint compileShader(QOpenGLFunctions_3_2_Core* f, const char* source, GLenum type);

// Attaches both shaders to a new program, deletes them (they live on while attached) and links.
// The program's name, or 0 (leaving no program) when it cannot be made or does not link.
GLuint linkProgram(QOpenGLFunctions_3_2_Core* f, GLuint vertexShader, GLuint fragmentShader);

// The GL objects the view draws its quad with.
struct QuadProgram {
  GLProgram program;  // empty when a shader did not compile or the program did not link
  GLVertexArray vertexArray;
  GLBuffer vertexBuffer;
  // The uniform "alpha", as the bit pattern of the signed location: a missing one stays -1, which
  // GL ignores.
  GLuint alpha = static_cast<GLuint>(-1);
  // "vertCoord" and "texCoord" were found and recorded in the vertex array.
  bool attributesFound = false;
};

// Compiles both sources (both are always attempted), links them, sets the sampler "tex" to unit 0
// and makes the vertex array and buffer: "vertCoord" 2 floats at offset 0 and "texCoord" 2 floats
// at offset 8 of each 16-byte vertex. Without a program nothing else is made; with a missing
// attribute the arrays stay disabled. Nothing stays bound. `context` must be current.
QuadProgram prepareQuadProgram(const std::shared_ptr<GLContext>& context, const ShaderSources& sources);

}  // namespace fw
