/*
 * Builds the program, vertex array and buffer that drawQuad() and uploadQuad() later work with.
 * prepareQuadProgram() drives the rest: it compiles both sources, hands the shaders to
 * linkProgram(), then records the vertex layout from view/Quad.h. Failure to compile or link
 * travels as the name 0, and what was made up to then is deleted, so the caller gets an empty
 * QuadProgram.
 */
#include "view/ShaderProgram.h"

#include "platform/gl/GLState.h"
#include "view/Quad.h"

namespace fw {

const ShaderSources& builtInShaderSources() {
  // prepareQuadProgram() looks up vertCoord, texCoord, tex and alpha by name, so renaming one here
  // means renaming it there.
  static const ShaderSources sources{
      "#version 150\nin vec2 vertCoord;in vec2 texCoord;out vec2 fragTexCoord;void main() {    fragTexCoord "
      "= "
      "texCoord;    gl_Position = vec4(vertCoord, 1.0, 1.0);}",
      "#version 150\nuniform float alpha;uniform sampler2DRect tex;in vec2 fragTexCoord;out vec4 color;void "
      "main() {    color = texture(tex, fragTexCoord);    color *= alpha;}"};
  return sources;
}

GLuint compileShader(QOpenGLFunctions_3_2_Core* f, const char* source, GLenum type) {
  const GLuint shader = f->glCreateShader(type);
  if (shader == 0) return 0;
  f->glShaderSource(shader, 1, &source, nullptr);
  f->glCompileShader(shader);
  GLint status = 0;
  f->glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (status != 0) return shader;
  f->glDeleteShader(shader);
  return 0;
}

GLuint linkProgram(QOpenGLFunctions_3_2_Core* f, GLuint vertexShader, GLuint fragmentShader) {
  const GLuint program = f->glCreateProgram();
  if (program != 0) {
    f->glAttachShader(program, vertexShader);
    f->glAttachShader(program, fragmentShader);
  }
  // Deleted whether or not there is a program, so the caller must not use either name after this
  // call.
  f->glDeleteShader(vertexShader);
  f->glDeleteShader(fragmentShader);
  if (program == 0) return 0;
  f->glLinkProgram(program);
  GLint status = 0;
  f->glGetProgramiv(program, GL_LINK_STATUS, &status);
  if (status != 0) return program;
  f->glDeleteProgram(program);
  return 0;
}

QuadProgram prepareQuadProgram(const std::shared_ptr<GLContext>& context, const ShaderSources& sources) {
  QOpenGLFunctions_3_2_Core* f = context->functions();
  QuadProgram made;
  const GLuint vertexShader = compileShader(f, sources.vertex.c_str(), GL_VERTEX_SHADER);
  const GLuint fragmentShader = compileShader(f, sources.fragment.c_str(), GL_FRAGMENT_SHADER);
  // linkProgram(), which would delete the shaders, is not reached, so one that did compile is
  // deleted here.
  if (vertexShader == 0 || fragmentShader == 0) {
    if (vertexShader != 0) f->glDeleteShader(vertexShader);
    if (fragmentShader != 0) f->glDeleteShader(fragmentShader);
    return made;
  }
  const GLuint program = linkProgram(f, vertexShader, fragmentShader);
  if (program == 0) return made;
  made.program = GLProgram(context, program);

  // glUniform1i sets a uniform of the program in use, so the bind must come first.
  ScopedBind use(f, GLBindingPoint::Program, program);
  f->glUniform1i(f->glGetUniformLocation(program, "tex"), 0);
  GLuint name = 0;
  f->glGenVertexArrays(1, &name);
  made.vertexArray = GLVertexArray(context, name);
  name = 0;
  f->glGenBuffers(1, &name);
  made.vertexBuffer = GLBuffer(context, name);

  const GLint vertCoord = f->glGetAttribLocation(program, "vertCoord");
  const GLint texCoord = f->glGetAttribLocation(program, "texCoord");
  {
    // Unbound again at the end, so that GL work of others in this context cannot change the
    // recorded arrays.
    ScopedBind vertexArray(f, GLBindingPoint::VertexArray, made.vertexArray.get());
    // glVertexAttribPointer records the buffer bound at the time of the call. That is why
    // drawQuad() can bind the vertex array alone, and uploadQuad() can refill the buffer without
    // recording again.
    ScopedBind buffer(f, GLBindingPoint::ArrayBuffer, made.vertexBuffer.get());
    // A location of -1 cast to GLuint would be a huge index, so both are checked before either is
    // used.
    made.attributesFound = vertCoord != -1 && texCoord != -1;
    if (made.attributesFound) {
      f->glEnableVertexAttribArray(static_cast<GLuint>(vertCoord));
      f->glVertexAttribPointer(static_cast<GLuint>(vertCoord), 2, GL_FLOAT, GL_FALSE, kQuadVertexStride,
                               nullptr);
      f->glEnableVertexAttribArray(static_cast<GLuint>(texCoord));
      f->glVertexAttribPointer(static_cast<GLuint>(texCoord), 2, GL_FLOAT, GL_FALSE, kQuadVertexStride,
                               // NOLINTNEXTLINE(performance-no-int-to-ptr): GL takes the offset as a pointer
                               reinterpret_cast<const void*>(kQuadTexCoordOffset));
    }
  }
  made.alpha = static_cast<GLuint>(f->glGetUniformLocation(program, "alpha"));
  return made;
}

}  // namespace fw
