// The scoped GL state helpers and the context save/restore on a real context (Mesa under Xvfb).
#include "platform/gl/GLContext.h"
#include "platform/gl/GLObjects.h"
#include "platform/gl/GLState.h"
#include "platform/gl/RenderThreads.h"

#include <QOffscreenSurface>
#include <QThread>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace fw {
namespace {

// Gives each test a context of its own, made current before the body runs, and its GL functions in
// f. Calls through f act on the current context, so a test that switches contexts must switch back
// before using f again.
class GLStateTest : public testing::Test {
 protected:
  void SetUp() override {
    context = GLContext::create();
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs without a context.
    ASSERT_TRUE(context) << "no 3.2 core context; run under Xvfb";
    ASSERT_TRUE(context->makeCurrent());
    f = context->functions();
  }
  // Runs after the locals of the test body are gone and before the members are destroyed, so the
  // thread lets go of the context while it still exists.
  void TearDown() override { GLContext::setCurrent(nullptr); }

  GLint integer(GLenum name) const {
    // GL leaves the value alone when it rejects a query, so -1 keeps a failed query from looking
    // like binding 0.
    GLint value = -1;
    f->glGetIntegerv(name, &value);
    return value;
  }

  std::shared_ptr<GLContext> context;
  QOpenGLFunctions_3_2_Core* f = nullptr;
};

TEST_F(GLStateTest, PixelStoreIsSetForTheScopeAndRestoredWithItsBuffer) {
  // GL keeps separate state for packing (reading pixels back) and unpacking (uploading them), so
  // each direction brings its own set of names to the same checks.
  struct Case {
    PixelTransfer direction;
    GLenum rowLength, alignment, skipRows, skipPixels, buffer, bufferBinding;
  };
  const Case cases[] = {
      {PixelTransfer::Pack, GL_PACK_ROW_LENGTH, GL_PACK_ALIGNMENT, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS,
       GL_PIXEL_PACK_BUFFER, GL_PIXEL_PACK_BUFFER_BINDING},
      {PixelTransfer::Unpack, GL_UNPACK_ROW_LENGTH, GL_UNPACK_ALIGNMENT, GL_UNPACK_SKIP_ROWS,
       GL_UNPACK_SKIP_PIXELS, GL_PIXEL_UNPACK_BUFFER, GL_PIXEL_UNPACK_BUFFER_BINDING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction == PixelTransfer::Pack ? "pack" : "unpack");
    // Someone else's state: a row length, skips and a pixel buffer bound.
    GLuint name = 0;
    f->glGenBuffers(1, &name);
    GLBuffer buffer(context, name);
    f->glBindBuffer(c.buffer, name);
    f->glPixelStorei(c.rowLength, 33);
    f->glPixelStorei(c.alignment, 2);
    f->glPixelStorei(c.skipRows, 3);
    f->glPixelStorei(c.skipPixels, 5);
    // The fields follow the order of the four calls above. The values all differ, so two fields
    // swapped in saving or restoring would show.
    const PixelStore theirs{33, 2, 3, 5};
    ASSERT_EQ(currentPixelStore(f, c.direction), theirs);
    {
      const PixelStore ours{1004, 1, 0, 0};
      ScopedPixelStore scope(f, c.direction, ours);
      EXPECT_EQ(currentPixelStore(f, c.direction), ours);
      // While a pixel buffer is bound, GL takes the pointer of a transfer as an offset into that
      // buffer, so the scope has to unbind it.
      EXPECT_EQ(integer(c.bufferBinding), 0) << "transfers in the scope use client memory";
      {
        // An inner scope must bring back the outer scope's values, not GL's defaults and not those
        // from before the outer one.
        ScopedPixelStore nested(f, c.direction, PixelStore{});
        EXPECT_EQ(currentPixelStore(f, c.direction), PixelStore{});
      }
      EXPECT_EQ(currentPixelStore(f, c.direction), ours);
    }
    EXPECT_EQ(currentPixelStore(f, c.direction), theirs);
    EXPECT_EQ(integer(c.bufferBinding), GLint(name));
    // This state was set outside any scope, so it is put back by hand to GL's defaults: no buffer,
    // row length 0, alignment 4 and no skips.
    f->glBindBuffer(c.buffer, 0);
    f->glPixelStorei(c.rowLength, 0);
    f->glPixelStorei(c.alignment, 4);
    f->glPixelStorei(c.skipRows, 0);
    f->glPixelStorei(c.skipPixels, 0);
  }
  // An error stays recorded until it is read, so one check at the end covers both directions.
  EXPECT_EQ(f->glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLStateTest, BindingsHoldForTheScopeAndAreZeroAfterIt) {
  GLuint texture = 0, rectangle = 0, array = 0, vertexArray = 0, framebuffer = 0;
  f->glGenTextures(1, &texture);
  f->glGenTextures(1, &rectangle);
  f->glGenBuffers(1, &array);
  f->glGenVertexArrays(1, &vertexArray);
  f->glGenFramebuffers(1, &framebuffer);
  GLTexture t(context, texture), r(context, rectangle);
  GLBuffer a(context, array);
  GLVertexArray v(context, vertexArray);
  GLFramebuffer fb(context, framebuffer);
  const GLuint program = f->glCreateProgram();
  GLProgram p(context, program);

  // Each row pairs a binding point with the query that reads it back. The program is tested
  // further down, as it has to be linked first.
  const struct {
    GLBindingPoint point;
    GLuint name;
    GLenum query;
  } cases[] = {
      {GLBindingPoint::Framebuffer, framebuffer, GL_FRAMEBUFFER_BINDING},
      {GLBindingPoint::ArrayBuffer, array, GL_ARRAY_BUFFER_BINDING},
      {GLBindingPoint::Texture2D, texture, GL_TEXTURE_BINDING_2D},
      {GLBindingPoint::TextureRectangle, rectangle, GL_TEXTURE_BINDING_RECTANGLE},
      {GLBindingPoint::VertexArray, vertexArray, GL_VERTEX_ARRAY_BINDING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.point));
    {
      // Generating a name only reserves it; this first bind makes the object and fixes a texture's
      // kind, so texture and rectangle need names of their own.
      ScopedBind bind(f, c.point, c.name);
      EXPECT_EQ(integer(c.query), GLint(c.name));
    }
    EXPECT_EQ(integer(c.query), 0);
  }
  // A program only becomes current once it is linked.
  const auto attach = [&](GLenum type, const char* source) {
    const GLuint shader = f->glCreateShader(type);
    f->glShaderSource(shader, 1, &source, nullptr);
    f->glCompileShader(shader);
    f->glAttachShader(program, shader);
    // Deleting an attached shader only marks it: it lives on until the program lets go of it, so
    // the link below still finds it.
    f->glDeleteShader(shader);
  };
  attach(GL_VERTEX_SHADER, "#version 150\nvoid main() { gl_Position = vec4(0.0); }");
  attach(GL_FRAGMENT_SHADER, "#version 150\nout vec4 c; void main() { c = vec4(1.0); }");
  f->glLinkProgram(program);
  {
    ScopedBind use(f, GLBindingPoint::Program, program);
    EXPECT_EQ(integer(GL_CURRENT_PROGRAM), GLint(program));
  }
  EXPECT_EQ(integer(GL_CURRENT_PROGRAM), 0);
  EXPECT_EQ(f->glGetError(), GLenum(GL_NO_ERROR));
}

// Whatever was current before a push is current after the pop: nothing, one of our contexts, a
// context on a window surface, or a context that is not ours at all.
TEST(GLContextTest, PopRestoresExactlyWhatWasCurrent) {
  auto a = GLContext::create();
  auto b = GLContext::create();
  ASSERT_TRUE(a && b) << "no 3.2 core context; run under Xvfb";

  // Starts with nothing current, whatever creating the two contexts left behind.
  GLContext::setCurrent(nullptr);
  {
    ScopedContext scope(a);
    EXPECT_TRUE(a->isCurrent());
  }
  EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);

  ASSERT_TRUE(b->makeCurrent());
  // Noted because one context can be current on different surfaces: a pop has to bring back the
  // surface along with the context.
  QSurface* const offscreen = b->qtContext()->surface();
  {
    // With b current, outer switches to a and inner back to b; the pops then give a, and at last b
    // on the surface noted above.
    ScopedContext outer(a);
    EXPECT_TRUE(a->isCurrent());
    {
      ScopedContext inner(b);
      EXPECT_TRUE(b->isCurrent());
    }
    EXPECT_TRUE(a->isCurrent());
  }
  EXPECT_TRUE(b->isCurrent());
  EXPECT_EQ(b->qtContext()->surface(), offscreen);

  // Current on a window: after the pop on that window again, not on the offscreen surface.
  QWindow window;
  window.setSurfaceType(QSurface::OpenGLSurface);
  // A context can be made current only on a surface with a compatible format, so the window takes
  // the one of a.
  window.setFormat(a->format());
  window.resize(16, 16);
  // Makes the native window without showing it; makeCurrent needs one to draw on.
  window.create();
  ASSERT_TRUE(a->makeCurrent(&window));
  {
    ScopedContext scope(b);
    EXPECT_TRUE(b->isCurrent());
  }
  EXPECT_TRUE(a->isCurrent());
  EXPECT_EQ(a->qtContext()->surface(), &window);

  // A Qt context that is not one of ours.
  QOpenGLContext foreign;
  // Made through Qt directly, so no GLContext stands for it, and the check after the pop has to
  // compare Qt's own current context.
  foreign.setFormat(GLContext::defaultFormat());
  ASSERT_TRUE(foreign.create());
  QOffscreenSurface surface;
  surface.setFormat(foreign.format());
  surface.create();
  ASSERT_TRUE(foreign.makeCurrent(&surface));
  {
    ScopedContext scope(a);
    EXPECT_TRUE(a->isCurrent());
  }
  EXPECT_EQ(QOpenGLContext::currentContext(), &foreign);
  // surface is declared after foreign and so destroyed before it; the context is released here
  // while both still exist.
  foreign.doneCurrent();
}

// A window that goes while a scope has another context current, or while our context is current
// on it, leaves nothing bound to it: the pop and the release put our context back on its
// offscreen surface, and it keeps working there.
TEST_F(GLStateTest, WindowThatGoesLeavesTheContextOnItsOffscreenSurface) {
  std::shared_ptr<GLContext> other = GLContext::create();
  ASSERT_TRUE(other);
  const auto makeWindow = [&] {
    auto window = std::make_unique<QWindow>();
    window->setSurfaceType(QSurface::OpenGLSurface);
    window->setFormat(context->format());
    window->resize(16, 16);
    window->create();
    return window;
  };
  const auto worksOffscreen = [&] {
    EXPECT_TRUE(context->isCurrent());
    EXPECT_EQ(context->qtContext()->surface()->surfaceClass(), QSurface::Offscreen);
    f->glClearColor(0, 0, 0, 1);
    EXPECT_EQ(f->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  };

  struct Case {
    const char* name;
    bool destroyOnly;  // the native window goes, the QWindow stays
  };
  for (const Case c : {Case{"window deleted", false}, Case{"native window destroyed", true}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QWindow> window = makeWindow();
    ASSERT_TRUE(context->makeCurrent(window.get()));
    {
      ScopedContext scope(other);
      if (c.destroyOnly) {
        window->destroy();
      } else {
        window.reset();
      }
    }
    worksOffscreen();
  }

  // Made current on a window that is current already: nothing to do; released: offscreen.
  std::unique_ptr<QWindow> window = makeWindow();
  ASSERT_TRUE(context->makeCurrent(window.get()));
  ASSERT_TRUE(context->makeCurrent(window.get()));
  EXPECT_EQ(context->qtContext()->surface(), window.get());
  context->releaseSurface(nullptr);
  context->releaseSurface(makeWindow().get());
  EXPECT_EQ(context->qtContext()->surface(), window.get());
  context->releaseSurface(window.get());
  window.reset();
  worksOffscreen();
}

// The user's setting stands; without one, llvmpipe gets the CPUs of the affinity mask, at most
// kSoftwareRenderThreads.
TEST(RenderThreads, BoundsTheSoftwareRenderersThreadsUnlessTheUserSaid) {
  const QByteArray before = qgetenv("LP_NUM_THREADS");
  qputenv("LP_NUM_THREADS", "7");
  boundSoftwareRenderThreads();
  EXPECT_EQ(qgetenv("LP_NUM_THREADS"), "7");
  qunsetenv("LP_NUM_THREADS");
  boundSoftwareRenderThreads();
  bool number = false;
  const int threads = qEnvironmentVariableIntValue("LP_NUM_THREADS", &number);
  EXPECT_TRUE(number);
  EXPECT_GE(threads, 1);
  EXPECT_LE(threads, std::min(kSoftwareRenderThreads, QThread::idealThreadCount()));
  if (before.isNull()) {
    qunsetenv("LP_NUM_THREADS");
  } else {
    qputenv("LP_NUM_THREADS", before);
  }
}

}  // namespace
}  // namespace fw
