// The view on real GL (Mesa under Xvfb): preparation, the preview and the splash rendered into a
// framebuffer, and the splash clock.
#include "view/SimpleImageView.h"

#include "output/stage/OutputRender.h"

#include "platform/foundation/SystemLog.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestTarget.h"
#include "view/FitExtents.h"
#include "view/Quad.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

namespace fw {
namespace {

using test::FakeFrameImage;
using test::kBlack;
using test::kBlue;
using test::kGreen;
using test::kRed;
using test::TestTarget;

// Left column red, the rest of the top row green, everything else blue: the orientation and the
// mirroring both show.
std::uint32_t markedPicture(int x, int y) {
  if (x == 0) return kRed;
  return y == 0 ? kGreen : kBlue;
}

class ViewTest : public testing::Test {
 protected:
  void SetUp() override {
    view_ = std::make_unique<SimpleImageView>(nullptr, dependencies());
    ctx_ = view_->openGLContext();
    ASSERT_TRUE(ctx_) << "no 3.2 core context; run under Xvfb";
    ASSERT_TRUE(ctx_->makeCurrent());
    f_ = ctx_->functions();
  }
  void TearDown() override { view_.reset(); }

  // The test's clock; the rest as the application has it.
  SimpleImageViewDependencies dependencies() {
    SimpleImageViewDependencies d;
    d.clock = [this] { return clock_; };
    return d;
  }

  // Ends the splash through its clock, so that draws show only the preview.
  void endSplash() {
    clock_ += 2.0;
    view_->splashFadeStep();
    ASSERT_EQ(view_->splashIntensity(), 0.0);
  }

  std::shared_ptr<FakeFrameImage> image(int w, int h, const test::PixelRule& picture = markedPicture) {
    return std::make_shared<FakeFrameImage>(ctx_, w, h, picture);
  }

  GLint boundFramebuffer() {
    GLint fb = -1;
    f_->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
    return fb;
  }

  std::vector<GLint> viewport() {
    std::vector<GLint> v(4);
    f_->glGetIntegerv(GL_VIEWPORT, v.data());
    return v;
  }

  test::IsolatedEnvironment env_;
  double clock_ = 1000.0;
  std::unique_ptr<SimpleImageView> view_;
  std::shared_ptr<GLContext> ctx_;
  QOpenGLFunctions_3_2_Core* f_ = nullptr;
};

// ---- Construction and preparation ----

TEST_F(ViewTest, ContextExistsBeforeTheViewIsShown) {
  EXPECT_FALSE(view_->widget()->isVisible());
  const QSurfaceFormat format = ctx_->format();
  EXPECT_EQ(format.profile(), QSurfaceFormat::CoreProfile);
  EXPECT_GE(format.version(), qMakePair(3, 2));
  EXPECT_GE(format.depthBufferSize(), 24);
  EXPECT_EQ(format.swapBehavior(), QSurfaceFormat::DoubleBuffer);
  EXPECT_FALSE(view_->error());
  EXPECT_TRUE(view_->needsReshape());
  EXPECT_EQ(view_->splashIntensity(), 1.0);
  EXPECT_TRUE(view_->splashTimerActive());
}

TEST_F(ViewTest, ViewGoesWithItsParentAndItsContextOutlivesIt) {
  auto parent = std::make_unique<QWidget>();
  QPointer<SimpleImageView> view = new SimpleImageView(parent.get());
  QPointer<QWidget> widget = view->widget();
  EXPECT_EQ(widget->parentWidget(), parent.get());
  std::shared_ptr<GLContext> context = view->openGLContext();
  ASSERT_TRUE(context->makeCurrent());
  view->prepareOpenGL();
  const GLuint program = view->programName();
  parent.reset();
  EXPECT_TRUE(view.isNull());
  EXPECT_TRUE(widget.isNull());
  // Another holder of the context (the frame client) keeps using it; the view's objects are gone.
  ASSERT_TRUE(context->makeCurrent());
  EXPECT_EQ(context->functions()->glIsProgram(program), GL_FALSE);
}

TEST_F(ViewTest, RepeatedPreparationLeavesOneOfEachObject) {
  view_->prepareOpenGL();
  // Build a preview quad, so that the reset of the image size shows.
  view_->setImage(image(4, 4));
  TestTarget target(ctx_, 64, 64);
  f_->glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer());
  view_->drawPreview();
  ASSERT_EQ(view_->imageSize(), (FrameSize{4, 4}));

  std::set<GLuint> programs, arrays, buffers;
  for (int i = 0; i < 6; ++i) {
    view_->prepareOpenGL();
    programs.insert(view_->programName());
    arrays.insert(view_->vertexArrayName());
    buffers.insert(view_->vertexBufferName());
  }
  EXPECT_FALSE(view_->error());
  EXPECT_EQ(view_->imageSize(), (FrameSize{0, 0}));
  for (GLuint p : programs) EXPECT_EQ(f_->glIsProgram(p) == GL_TRUE, p == view_->programName()) << p;
  for (GLuint a : arrays) EXPECT_EQ(f_->glIsVertexArray(a) == GL_TRUE, a == view_->vertexArrayName()) << a;
  for (GLuint b : buffers) EXPECT_EQ(f_->glIsBuffer(b) == GL_TRUE, b == view_->vertexBufferName()) << b;
  EXPECT_NE(view_->programName(), 0u);
  EXPECT_EQ(f_->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

struct BadShaders {
  const char* what;
  const char* vertex;    // null: keep the built-in one
  const char* fragment;  // null: keep the built-in one
  bool arraysMade;       // a missing attribute still makes the vertex array and buffer
};

const char* const kVertexWithoutTexCoord =
    "#version 150\nin vec2 vertCoord;in vec2 texCoord;out vec2 fragTexCoord;void main() {"
    " fragTexCoord = vec2(0.0); gl_Position = vec4(vertCoord, 1.0, 1.0);}";
// Declares its input with another type than the vertex shader's output: compiles, fails to link.
const char* const kFragmentThatCannotLink =
    "#version 150\nuniform float alpha;uniform sampler2DRect tex;in vec3 fragTexCoord;out vec4 color;"
    "void main() { color = texture(tex, fragTexCoord.xy) * alpha * fragTexCoord.z; }";

TEST_F(ViewTest, FailedSetUpSetsTheErrorAndLeavesNoProgram) {
  const BadShaders cases[] = {
      {"fragment does not compile", nullptr, "#version 150\nvoid main() { not glsl }", false},
      {"vertex does not compile", "#version 150\nvoid main() { gl_Position = 1; }", nullptr, false},
      {"program does not link", nullptr, kFragmentThatCannotLink, false},
      {"attribute missing", kVertexWithoutTexCoord, nullptr, true},
  };
  for (const BadShaders& c : cases) {
    SCOPED_TRACE(c.what);
    SimpleImageViewDependencies d = dependencies();
    d.shaderSources = builtInShaderSources();
    if (c.vertex) d.shaderSources->vertex = c.vertex;
    if (c.fragment) d.shaderSources->fragment = c.fragment;
    SimpleImageView view(nullptr, d);
    std::shared_ptr<GLContext> ctx = view.openGLContext();
    ASSERT_TRUE(ctx->makeCurrent());
    int changes = 0;
    QObject::connect(&view, &SimpleImageView::errorChanged, [&] { ++changes; });
    view.prepareOpenGL();
    ASSERT_TRUE(view.error());
    EXPECT_EQ(view.error()->message, "OpenGL Error");
    EXPECT_EQ(changes, 1);
    if (c.arraysMade) {
      EXPECT_NE(view.programName(), 0u);
      EXPECT_NE(view.vertexArrayName(), 0u);
      EXPECT_NE(view.vertexBufferName(), 0u);
      EXPECT_EQ(view.imageSize(), (FrameSize{0, 0}));
    } else {
      EXPECT_EQ(view.programName(), 0u);
      EXPECT_EQ(view.vertexArrayName(), 0u);
      EXPECT_EQ(view.vertexBufferName(), 0u);
    }
    // The error stays for the life of the view, and drawing without a program stays harmless.
    view.setImage(std::make_shared<FakeFrameImage>(ctx, 4, 4, markedPicture));
    TestTarget target(ctx, 4, 4);
    view.prepareOpenGL();
    ctx->functions()->glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer());
    view.drawPreview();
    EXPECT_TRUE(view.error());
    EXPECT_EQ(ctx->functions()->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

// ---- Preview ----

TEST_F(ViewTest, PreviewFitsTheFrameOnBlackUnmirrored) {
  endSplash();
  view_->widget()->resize(200, 100);
  ASSERT_EQ(view_->renderSize(), (FrameSize{200, 100}));
  view_->setImage(image(100, 100));
  TestTarget target(ctx_, 200, 100);
  f_->glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer());
  view_->drawPreview();
  EXPECT_FALSE(view_->needsReshape());
  EXPECT_EQ(viewport(), (std::vector<GLint>{0, 0, 200, 100}));
  // X = 0.5: the frame covers columns 50 to 149; the picture's top row is at the top.
  EXPECT_EQ(target.pixel(49, 50), kBlack);
  EXPECT_EQ(target.pixel(50, 50), kRed);
  EXPECT_EQ(target.pixel(51, 50), kBlue);
  EXPECT_EQ(target.pixel(149, 50), kBlue);
  EXPECT_EQ(target.pixel(150, 50), kBlack);
  EXPECT_EQ(target.pixel(100, 99), kGreen);
  EXPECT_EQ(target.pixel(100, 0), kBlue);
  EXPECT_EQ(target.pixel(199, 0), kBlack);
  EXPECT_EQ(f_->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// What the vertex buffer holds: the quad last uploaded into it.
Quad vertexBufferContents(QOpenGLFunctions_3_2_Core* f, GLuint buffer) {
  Quad quad;
  f->glBindBuffer(GL_ARRAY_BUFFER, buffer);
  f->glGetBufferSubData(GL_ARRAY_BUFFER, 0, kQuadBytes, quad.v.data());
  f->glBindBuffer(GL_ARRAY_BUFFER, 0);
  return quad;
}

TEST_F(ViewTest, PreviewRebuildsItsQuadOnlyWhenSomethingChanged) {
  endSplash();
  view_->widget()->resize(200, 100);
  TestTarget target(ctx_, 200, 100);
  f_->glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer());
  view_->setImage(image(100, 100));
  view_->drawPreview();
  const GLuint vbo = view_->vertexBufferName();
  const Quad built = previewQuad(fitExtents(100, 100, 200, 100), FrameSize{100, 100});
  ASSERT_EQ(vertexBufferContents(f_, vbo), built);
  // A mark in the buffer behind the view's back shows whether the next draw uploads.
  const Quad mark{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
  const auto markBuffer = [&] {
    f_->glBindBuffer(GL_ARRAY_BUFFER, vbo);
    f_->glBufferSubData(GL_ARRAY_BUFFER, 0, kQuadBytes, mark.v.data());
    f_->glBindBuffer(GL_ARRAY_BUFFER, 0);
  };

  // Another frame of the same size, no reshape, no preparation: no upload.
  markBuffer();
  view_->setImage(image(100, 100));
  view_->drawPreview();
  EXPECT_EQ(vertexBufferContents(f_, vbo), mark);

  // A resize with the same frame size: the viewport is set again and the quad rebuilt.
  markBuffer();
  view_->widget()->resize(100, 200);
  view_->reshape();
  view_->drawPreview();
  EXPECT_EQ(vertexBufferContents(f_, vbo), previewQuad(fitExtents(100, 100, 100, 200), FrameSize{100, 100}));
  EXPECT_EQ(viewport(), (std::vector<GLint>{0, 0, 100, 200}));

  // Another frame size.
  markBuffer();
  view_->setImage(image(50, 100));
  view_->drawPreview();
  EXPECT_EQ(vertexBufferContents(f_, vbo), previewQuad(fitExtents(50, 100, 100, 200), FrameSize{50, 100}));
  EXPECT_EQ(view_->imageSize(), (FrameSize{50, 100}));
}

// The splash quads share the one vertex buffer, and the output render works in the same context:
// the next preview must not draw the frame with their geometry or state.
TEST_F(ViewTest, PreviewAfterAnOutputRenderOrASplashDrawShowsTheRightGeometry) {
  view_->widget()->resize(200, 100);
  const auto previewIsRight = [&](const TestTarget& t) {
    return t.pixel(49, 50) == kBlack && t.pixel(50, 50) == kRed && t.pixel(100, 99) == kGreen &&
           t.pixel(150, 50) == kBlack;
  };
  TestTarget preview(ctx_, 200, 100);
  TestTarget output(ctx_, 100, 100);
  std::vector<std::uint8_t> buffer(100 * 100 * 4);
  view_->setImage(image(100, 100));

  f_->glBindFramebuffer(GL_FRAMEBUFFER, preview.framebuffer());
  view_->drawPreview();  // with the splash: leaves a splash quad in the buffer
  endSplash();
  view_->drawPreview();
  EXPECT_TRUE(previewIsRight(preview));

  OutputRender render;
  render.prepareOpenGL(ctx_);
  const auto frame = image(100, 100);
  render.RenderCurrentImageIntoFBO(frame.get(), true, output.framebuffer(), buffer.data(), 40000, 400);
  f_->glBindFramebuffer(GL_FRAMEBUFFER, preview.framebuffer());
  view_->drawPreview();
  EXPECT_TRUE(previewIsRight(preview));
}

// ---- Splash ----

TEST_F(ViewTest, SplashIntensityFollowsTheClock) {
  struct Step {
    double elapsed;
    double intensity;
    bool timerActive;
  };
  const Step steps[] = {
      {0.0, 1.0, true},  {1.0, 1.0, true},  {1.5, 1.0, true},
      {1.75, 0.5, true}, {2.0, 0.0, false}, {5.0, 0.0, false},  // a step after the end changes nothing
  };
  const double start = clock_;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.elapsed);
    clock_ = start + step.elapsed;
    view_->setNeedsDisplay(false);
    view_->splashFadeStep();
    EXPECT_EQ(view_->splashIntensity(), step.intensity);
    EXPECT_EQ(view_->splashTimerActive(), step.timerActive);
    EXPECT_TRUE(view_->needsDisplay());  // the last step too asks for display
  }
}

TEST_F(ViewTest, LateSplashStepDoesNotStretchTheFade) {
  clock_ += 1.6;
  view_->splashFadeStep();
  EXPECT_NEAR(view_->splashIntensity(), 0.8, 1e-9);
  clock_ += 10.0;
  view_->splashFadeStep();
  EXPECT_EQ(view_->splashIntensity(), 0.0);
  EXPECT_FALSE(view_->splashTimerActive());
}

TEST_F(ViewTest, SplashTimerStepsOnTheEventLoop) {
  view_->setNeedsDisplay(false);
  EXPECT_TRUE(test::waitUntil([&] { return view_->needsDisplay(); }, std::chrono::seconds(5)));
  clock_ += 2.0;
  EXPECT_TRUE(test::waitUntil([&] { return !view_->splashTimerActive(); }, std::chrono::seconds(5)));
  EXPECT_EQ(view_->splashIntensity(), 0.0);
}

TEST_F(ViewTest, SplashCoversTheViewAndFades) {
  view_->widget()->resize(800, 600);
  TestTarget target(ctx_, 800, 600);
  f_->glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer());
  view_->drawPreview();
  const GLuint bkg = view_->splashBkgTexture();
  const GLuint text = view_->splashTextTexture();
  ASSERT_NE(bkg, 0u);
  ASSERT_NE(text, 0u);
  // The background's top-left corner, and the text's white in the middle of the view.
  const QImage picture(QString::fromUtf8(FRAMEWELL_BUILD_DATADIR) + "/framewell-splash-bkg.png");
  ASSERT_FALSE(picture.isNull());
  const QRgb corner = picture.pixel(0, 0);
  const std::uint32_t full = target.pixel(0, 599);
  EXPECT_NEAR(static_cast<int>((full >> 16) & 0xFF), qRed(corner), 2);
  EXPECT_NEAR(static_cast<int>(full & 0xFF), qBlue(corner), 2);

  clock_ += 1.75;  // intensity 0.5 over black
  view_->splashFadeStep();
  view_->drawPreview();
  const std::uint32_t half = target.pixel(0, 599);
  EXPECT_NEAR(static_cast<int>(half & 0xFF), qBlue(corner) / 2, 2);
  // Made once.
  EXPECT_EQ(view_->splashBkgTexture(), bkg);
  EXPECT_EQ(view_->splashTextTexture(), text);

  clock_ += 1.0;
  view_->splashFadeStep();
  view_->drawPreview();
  for (std::uint32_t p : target.pixels()) ASSERT_EQ(p, kBlack);
  EXPECT_EQ(f_->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ViewTest, SplashTextKeepsItsAspectInTheMiddle) {
  view_->widget()->resize(800, 600);
  TestTarget target(ctx_, 800, 600);
  f_->glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer());
  view_->drawPreview();
  // 400 x 100 points in 800 x 600 pixels with inset 0.8: 640 x 160 pixels, centred. The text's
  // white lies inside that band; the background never comes near white.
  const std::vector<std::uint32_t> all = target.pixels();
  int bright = 0;
  for (int y = 0; y < 600; ++y) {
    for (int x = 0; x < 800; ++x) {
      const std::uint32_t p = all[static_cast<std::size_t>(y) * 800 + x];
      if (((p >> 8) & 0xFF) > 200) {
        ++bright;
        ASSERT_TRUE(x >= 80 && x < 720 && y >= 220 && y < 380) << x << "," << y;
      }
    }
  }
  EXPECT_GT(bright, 1000);
}

TEST_F(ViewTest, MissingSplashPictureDrawsNoSplash) {
  test::TempDir empty;
  test::LogCapture log;
  SimpleImageViewDependencies d = dependencies();
  d.resourceDir = empty.path();
  view_ = std::make_unique<SimpleImageView>(nullptr, d);
  ctx_ = view_->openGLContext();
  ASSERT_TRUE(ctx_->makeCurrent());
  f_ = ctx_->functions();
  view_->widget()->resize(64, 64);
  TestTarget target(ctx_, 64, 64);
  f_->glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer());
  view_->drawPreview();
  view_->drawPreview();
  for (std::uint32_t p : target.pixels()) ASSERT_EQ(p, kBlack);
  EXPECT_EQ(view_->splashBkgTexture(), 0u);
  EXPECT_EQ(view_->splashTextTexture(), 0u);
  EXPECT_EQ(log.lines().size(), 1);  // said once, not on every draw
  clock_ += 2.0;
  view_->splashFadeStep();
  EXPECT_FALSE(view_->splashTimerActive());
}

// ---- On screen ----

TEST_F(ViewTest, DoubleClickOnThePreviewIsReported) {
  int clicks = 0;
  QObject::connect(view_.get(), &SimpleImageView::doubleClicked, [&] { ++clicks; });
  QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(view_->surface(), &event);
  EXPECT_EQ(clicks, 1);
}

// Calls `seen` for each exposure of the watched window, before the window handles it.
class ExposureWatch : public QObject {
 public:
  explicit ExposureWatch(std::function<void()> seen) : seen_(std::move(seen)) {}
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Expose) seen_();
    return false;
  }

 private:
  std::function<void()> seen_;
};

// Frames faster than the display: each display pass draws the newest one, and the frames in
// between are never drawn, so their pictures are never uploaded.
TEST_F(ViewTest, PreviewDrawsAtMostOncePerDisplayIntervalFromTheNewestFrame) {
  QWidget window;
  window.resize(64, 64);
  SimpleImageViewDependencies d = dependencies();
  d.displayInterval = std::chrono::seconds(1);
  SimpleImageView view(&window, d);
  clock_ += 2.0;
  view.splashFadeStep();
  view.widget()->setGeometry(0, 0, 64, 64);
  window.show();
  ASSERT_TRUE(test::waitUntil([&] { return view.surface()->isExposed(); }, std::chrono::seconds(5)));
  ASSERT_TRUE(view.openGLContext()->makeCurrent());
  const auto frame = [&] {
    return std::make_shared<FakeFrameImage>(view.openGLContext(), 8, 8, markedPicture);
  };

  // A first frame, drawn at once or when the interval since the exposure has passed.
  auto first = frame();
  view.setImage(first);
  view.setNeedsDisplay(true);
  ASSERT_TRUE(test::waitUntil([&] { return first->textureNameCalls > 0; }, std::chrono::seconds(5)));

  // The window system may expose the window again at any time, and an exposure rightly asks for
  // another pass; only one after the newest frame was drawn leaves a pass still to come.
  std::vector<std::shared_ptr<FakeFrameImage>> burst;
  bool exposedAfterTheLastDraw = false;
  ExposureWatch watch([&] {
    if (burst.size() == 10 && burst.back()->textureNameCalls > 0) exposedAfterTheLastDraw = true;
  });
  view.surface()->installEventFilter(&watch);

  // Ten frames within far less than the interval, the event loop running between them.
  for (int i = 0; i < 10; ++i) {
    burst.push_back(frame());
    view.setImage(burst.back());
    view.setNeedsDisplay(true);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  ASSERT_TRUE(test::waitUntil([&] { return burst.back()->textureNameCalls > 0; }, std::chrono::seconds(5)));
  for (int i = 0; i + 1 < 10; ++i) EXPECT_EQ(burst[std::size_t(i)]->textureNameCalls, 0) << "frame " << i;
  if (!exposedAfterTheLastDraw) {
    EXPECT_FALSE(view.needsDisplay());
  }
  view.surface()->removeEventFilter(&watch);
}

}  // namespace
}  // namespace fw
