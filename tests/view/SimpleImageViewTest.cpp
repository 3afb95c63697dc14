// The view on real GL (Mesa under Xvfb): preparation, the preview and the splash rendered into a
// framebuffer, and the splash clock.
#include "view/SimpleImageView.h"

#include "output/stage/OutputRender.h"

#include "platform/foundation/SystemLog.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestTarget.h"
#include "view/DisplayPacer.h"
#include "view/FitExtents.h"
#include "view/PreviewPicture.h"
#include "view/Quad.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <vector>

namespace fw {
namespace {

using test::FakeFrameImage;
using test::kBlack;
using test::kBlue;
using test::kGreen;
using test::kRed;
using test::markedPicture;
using test::TestTarget;

// The objects of the kinds the view makes that exist now, as the current context sees them
// (vertex arrays are its own, the rest its share group's): what a test sees of what the view
// made and let go. The scan covers the first names, far more than these tests give out.
struct LiveObjects {
  std::set<GLuint> programs, vertexArrays, buffers, textures;
  friend bool operator==(const LiveObjects&, const LiveObjects&) = default;
};

constexpr GLuint kScannedNames = 1u << 14;

LiveObjects liveObjects(QOpenGLFunctions_3_2_Core* f) {
  LiveObjects live;
  for (GLuint n = 1; n < kScannedNames; ++n) {
    if (f->glIsProgram(n) == GL_TRUE) live.programs.insert(n);
    if (f->glIsVertexArray(n) == GL_TRUE) live.vertexArrays.insert(n);
    if (f->glIsBuffer(n) == GL_TRUE) live.buffers.insert(n);
    if (f->glIsTexture(n) == GL_TRUE) live.textures.insert(n);
  }
  // Names handed out beyond the scan would make everything above blind to them.
  const GLuint program = f->glCreateProgram();
  f->glDeleteProgram(program);
  std::array<GLuint, 3> names{};
  f->glGenVertexArrays(1, &names[0]);
  f->glDeleteVertexArrays(1, &names[0]);
  f->glGenBuffers(1, &names[1]);
  f->glDeleteBuffers(1, &names[1]);
  f->glGenTextures(1, &names[2]);
  f->glDeleteTextures(1, &names[2]);
  EXPECT_LT(std::max({program, names[0], names[1], names[2]}), kScannedNames) << "GL names beyond the scan";
  return live;
}

std::set<GLuint> without(const std::set<GLuint>& from, const std::set<GLuint>& these) {
  std::set<GLuint> left;
  std::ranges::set_difference(from, these, std::inserter(left, left.end()));
  return left;
}

// What exists in `after` and not in `before`.
LiveObjects added(const LiveObjects& before, const LiveObjects& after) {
  return {without(after.programs, before.programs), without(after.vertexArrays, before.vertexArrays),
          without(after.buffers, before.buffers), without(after.textures, before.textures)};
}

// What the vertex buffer holds: the quad last uploaded into it.
Quad vertexBufferContents(QOpenGLFunctions_3_2_Core* f, GLuint buffer) {
  Quad quad;
  f->glBindBuffer(GL_ARRAY_BUFFER, buffer);
  f->glGetBufferSubData(GL_ARRAY_BUFFER, 0, kQuadBytes, quad.v.data());
  f->glBindBuffer(GL_ARRAY_BUFFER, 0);
  return quad;
}

// A mark written into the buffer behind the view's back: it shows whether the next draw uploads.
const Quad kMark{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

void markBuffer(QOpenGLFunctions_3_2_Core* f, GLuint buffer) {
  f->glBindBuffer(GL_ARRAY_BUFFER, buffer);
  f->glBufferData(GL_ARRAY_BUFFER, kQuadBytes, kMark.v.data(), GL_STATIC_DRAW);
  f->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Whether the view's splash fade timer runs.
bool fadeTimerRuns(const SimpleImageView& view) {
  const QList<QTimer*> timers = view.findChildren<QTimer*>();
  return std::ranges::any_of(timers, [](const QTimer* timer) { return timer->isActive(); });
}

// Keeps the window system's exposures of the watched window from the view: then every display
// pass comes from a request of the view's own users. The window's exposed state still follows
// the window system.
class ExposureShield : public QObject {
 public:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override { return event->type() == QEvent::Expose; }
};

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
    if (resourceDir_) d.resourceDir = resourceDir_;
    return d;
  }

  // A new view in place of the fixture's.
  void makeView(SimpleImageViewDependencies d) {
    view_ = std::make_unique<SimpleImageView>(nullptr, std::move(d));
    ctx_ = view_->openGLContext();
    ASSERT_TRUE(ctx_->makeCurrent());
    f_ = ctx_->functions();
  }

  // Ends the splash through its clock, so that draws show only the preview.
  void endSplash() {
    clock_ += 2.0;
    view_->splashFadeStep();
    ASSERT_FALSE(fadeTimerRuns(*view_));
  }

  std::shared_ptr<FakeFrameImage> image(int w, int h, const test::PixelRule& picture = markedPicture) {
    return std::make_shared<FakeFrameImage>(ctx_, w, h, picture);
  }

  test::IsolatedEnvironment env_;
  std::optional<QString> resourceDir_;  // where the splash pictures are, when not the application's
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
  EXPECT_TRUE(fadeTimerRuns(*view_));
}

TEST_F(ViewTest, ViewGoesWithItsParentAndItsContextOutlivesIt) {
  auto parent = std::make_unique<QWidget>();
  QPointer<SimpleImageView> view = new SimpleImageView(parent.get());
  QPointer<QWidget> widget = view->widget();
  EXPECT_EQ(widget->parentWidget(), parent.get());
  std::shared_ptr<GLContext> context = view->openGLContext();
  ASSERT_TRUE(context->makeCurrent());
  const LiveObjects before = liveObjects(context->functions());
  view->prepareOpenGL();
  ASSERT_EQ(added(before, liveObjects(context->functions())).programs.size(), 1u);
  parent.reset();
  EXPECT_TRUE(view.isNull());
  EXPECT_TRUE(widget.isNull());
  // Another holder of the context (the frame client) keeps using it; the view's objects are gone.
  ASSERT_TRUE(context->makeCurrent());
  EXPECT_EQ(liveObjects(context->functions()), before);
}

TEST_F(ViewTest, RepeatedPreparationLeavesOneOfEachObject) {
  endSplash();  // its quads would take the buffer
  const FrameSize drawable = view_->renderSize();
  const Quad frameQuad = previewQuad(fitExtents(4, 4, drawable.width, drawable.height), FrameSize{4, 4});
  TestTarget target(ctx_, 64, 64);
  const auto frame = image(4, 4);
  const LiveObjects before = liveObjects(f_);
  view_->prepareOpenGL();
  // A preview quad built for the frame, so that the preparations' reset of its size shows.
  view_->setImage(frame);
  f_->glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer());
  view_->drawPreview();
  const LiveObjects once = added(before, liveObjects(f_));
  ASSERT_EQ(once.buffers.size(), 1u);
  ASSERT_EQ(vertexBufferContents(f_, *once.buffers.begin()), frameQuad);

  for (int i = 0; i < 6; ++i) view_->prepareOpenGL();
  EXPECT_FALSE(view_->error());
  const LiveObjects now = liveObjects(f_);
  const LiveObjects left = added(before, now);
  EXPECT_EQ(left.programs.size(), 1u);
  EXPECT_EQ(left.vertexArrays.size(), 1u);
  ASSERT_EQ(left.buffers.size(), 1u);
  EXPECT_EQ(added(now, before), LiveObjects{});  // and nothing else went
  // The same frame, no reshape: the next draw builds its quad again all the same.
  markBuffer(f_, *left.buffers.begin());
  view_->drawPreview();
  EXPECT_EQ(vertexBufferContents(f_, *left.buffers.begin()), frameQuad);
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
    QOpenGLFunctions_3_2_Core* f = ctx->functions();
    clock_ += 2.0;
    view.splashFadeStep();
    const LiveObjects before = liveObjects(f);
    int changes = 0;
    QObject::connect(&view, &SimpleImageView::errorChanged, [&] { ++changes; });
    view.prepareOpenGL();
    ASSERT_TRUE(view.error());
    EXPECT_EQ(view.error()->message, "OpenGL Error");
    EXPECT_EQ(changes, 1);
    const LiveObjects made = added(before, liveObjects(f));
    const std::size_t each = c.arraysMade ? 1 : 0;
    EXPECT_EQ(made.programs.size(), each);
    EXPECT_EQ(made.vertexArrays.size(), each);
    EXPECT_EQ(made.buffers.size(), each);
    // The error stays for the life of the view, and drawing without a program stays harmless.
    view.setImage(std::make_shared<FakeFrameImage>(ctx, 4, 4, markedPicture));
    TestTarget target(ctx, 4, 4);
    view.prepareOpenGL();
    f->glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer());
    view.drawPreview();
    EXPECT_TRUE(view.error());
    if (c.arraysMade) {
      // The preparation forgot the size of the last quad all the same: the draw built one.
      const LiveObjects drawnWith = added(before, liveObjects(f));
      ASSERT_EQ(drawnWith.buffers.size(), 1u);
      const FrameSize drawable = view.renderSize();
      EXPECT_EQ(vertexBufferContents(f, *drawnWith.buffers.begin()),
                previewQuad(fitExtents(4, 4, drawable.width, drawable.height), FrameSize{4, 4}));
    }
    EXPECT_EQ(f->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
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
  // Any viewport before: the view sets its own on its first draw.
  f_->glViewport(0, 0, 1, 1);
  view_->drawPreview();
  EXPECT_EQ(test::viewport(f_), (std::vector<GLint>{0, 0, 200, 100}));
  // X = 0.5: the frame covers columns 50 to 149; the picture's top row is at the top.
  EXPECT_EQ(target.pixel(49, 50), kBlack);
  EXPECT_EQ(target.pixel(50, 50), kRed);
  EXPECT_EQ(target.pixel(51, 50), kBlue);
  EXPECT_EQ(target.pixel(149, 50), kBlue);
  EXPECT_EQ(target.pixel(150, 50), kBlack);
  EXPECT_EQ(target.pixel(100, 99), kGreen);
  EXPECT_EQ(target.pixel(100, 0), kBlue);
  EXPECT_EQ(target.pixel(199, 0), kBlack);
  // Once set, the viewport is left alone until the next reshape.
  f_->glViewport(0, 0, 1, 1);
  view_->drawPreview();
  EXPECT_EQ(test::viewport(f_), (std::vector<GLint>{0, 0, 1, 1}));
  EXPECT_EQ(f_->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ViewTest, PreviewRebuildsItsQuadOnlyWhenSomethingChanged) {
  endSplash();
  view_->widget()->resize(200, 100);
  TestTarget target(ctx_, 200, 100);
  f_->glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer());
  view_->setImage(image(100, 100));
  const LiveObjects before = liveObjects(f_);
  view_->drawPreview();
  const LiveObjects made = added(before, liveObjects(f_));
  ASSERT_EQ(made.buffers.size(), 1u);
  const GLuint vbo = *made.buffers.begin();
  const Quad built = previewQuad(fitExtents(100, 100, 200, 100), FrameSize{100, 100});
  ASSERT_EQ(vertexBufferContents(f_, vbo), built);

  // Another frame of the same size, no reshape, no preparation: no upload.
  markBuffer(f_, vbo);
  view_->setImage(image(100, 100));
  view_->drawPreview();
  EXPECT_EQ(vertexBufferContents(f_, vbo), kMark);

  // A resize with the same frame size: the viewport is set again and the quad rebuilt.
  markBuffer(f_, vbo);
  view_->widget()->resize(100, 200);
  view_->reshape();
  view_->drawPreview();
  EXPECT_EQ(vertexBufferContents(f_, vbo), previewQuad(fitExtents(100, 100, 100, 200), FrameSize{100, 100}));
  EXPECT_EQ(test::viewport(f_), (std::vector<GLint>{0, 0, 100, 200}));

  // Another frame size; then that size is the one the quad is built for.
  markBuffer(f_, vbo);
  view_->setImage(image(50, 100));
  view_->drawPreview();
  EXPECT_EQ(vertexBufferContents(f_, vbo), previewQuad(fitExtents(50, 100, 100, 200), FrameSize{50, 100}));
  markBuffer(f_, vbo);
  view_->setImage(image(50, 100));
  view_->drawPreview();
  EXPECT_EQ(vertexBufferContents(f_, vbo), kMark);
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

// Broad areas, so that scaling keeps their colours away from their edges: the left quarter red,
// the rest of the top quarter green, everything else blue.
test::PixelRule areas(int width, int height) {
  return [width, height](int x, int y) {
    if (x < width / 4) return kRed;
    return y < height / 4 ? kGreen : kBlue;
  };
}

// A frame in memory is scaled to the size it is shown at and only that is uploaded: it covers
// exactly the pixels that the same picture drawn from its full texture covers, in the same
// colours wherever the picture is uniform around a pixel (so the right way up and unmirrored),
// and the frame's own texture is never asked for.
TEST_F(ViewTest, PreviewOfAFrameInMemoryShowsWhatItsTextureWouldWithoutUploadingIt) {
  endSplash();
  const LiveObjects before = liveObjects(f_);
  view_->prepareOpenGL();
  const LiveObjects made = added(before, liveObjects(f_));
  ASSERT_EQ(made.buffers.size(), 1u);
  const GLuint vbo = *made.buffers.begin();
  struct Case {
    int frameWidth, frameHeight, viewWidth, viewHeight;
    std::size_t padding;  // bytes at the end of each row in memory
    bool topRowFirst = false;
  };
  const Case cases[] = {
      {1920, 1080, 640, 360, 0},        // a third of the size
      {400, 300, 200, 100, 12},         // bars left and right
      {100, 400, 200, 100, 0},          // narrower still
      {1280, 720, 200, 150, 0},         // bars above and below
      {64, 32, 200, 100, 4},            // larger in the view than it is: GL scales it up as before
      {33, 7, 200, 100, 0},             // odd sizes
      {1920, 1080, 640, 360, 0, true},  // rows stored top row first, as decoders give them
      {33, 7, 200, 100, 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frameWidth << "x" << c.frameHeight << " in " << c.viewWidth << "x"
                                    << c.viewHeight << (c.topRowFirst ? ", top row first" : ""));
    view_->widget()->resize(c.viewWidth, c.viewHeight);
    view_->reshape();
    const test::PixelRule rule = areas(c.frameWidth, c.frameHeight);
    TestTarget fromTexture(ctx_, c.viewWidth, c.viewHeight);
    TestTarget fromMemory(ctx_, c.viewWidth, c.viewHeight);
    view_->setImage(image(c.frameWidth, c.frameHeight, rule));
    f_->glBindFramebuffer(GL_FRAMEBUFFER, fromTexture.framebuffer());
    view_->drawPreview();
    const test::MemoryFrame memory(c.frameWidth, c.frameHeight, rule, c.padding, c.topRowFirst);
    const std::shared_ptr<FakeFrameImage> inMemory = memory.image();
    view_->setImage(inMemory);
    f_->glBindFramebuffer(GL_FRAMEBUFFER, fromMemory.framebuffer());
    view_->drawPreview();
    EXPECT_EQ(inMemory->textureNameCalls, 0);

    const std::vector<std::uint32_t> want = fromTexture.pixels(), got = fromMemory.pixels();
    // The quad is built for the frame's own size, not the picture's: drawing it again uploads
    // nothing.
    markBuffer(f_, vbo);
    view_->drawPreview();
    EXPECT_EQ(vertexBufferContents(f_, vbo), kMark);

    const auto at = [&](const std::vector<std::uint32_t>& p, int x, int y) {
      return p[std::size_t(y) * std::size_t(c.viewWidth) + std::size_t(x)];
    };
    int covered = 0, coverageDiffers = 0, colourDiffers = 0;
    for (int y = 0; y < c.viewHeight; ++y) {
      for (int x = 0; x < c.viewWidth; ++x) {
        covered += at(want, x, y) != kBlack;
        coverageDiffers += (at(want, x, y) == kBlack) != (at(got, x, y) == kBlack);
        bool uniform = true;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = std::clamp(x + dx, 0, c.viewWidth - 1),
                      ny = std::clamp(y + dy, 0, c.viewHeight - 1);
            uniform = uniform && at(want, nx, ny) == at(want, x, y);
          }
        }
        if (uniform && at(got, x, y) != at(want, x, y)) ++colourDiffers;
      }
    }
    EXPECT_GT(covered, 0);
    EXPECT_EQ(coverageDiffers, 0);
    EXPECT_EQ(colourDiffers, 0);
  }
}

// The texels of a rectangle texture of `size`, bottom row first.
std::vector<std::uint32_t> textureTexels(QOpenGLFunctions_3_2_Core* f, GLuint texture, FrameSize size) {
  GLuint framebuffer = 0;
  f->glGenFramebuffers(1, &framebuffer);
  f->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, texture, 0);
  std::vector<std::uint32_t> texels(std::size_t(size.width) * std::size_t(size.height));
  f->glReadPixels(0, 0, GLsizei(size.width), GLsizei(size.height), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                  texels.data());
  f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  f->glDeleteFramebuffers(1, &framebuffer);
  return texels;
}

// The picture scaled ahead on the worker is the one scaled on the spot; of two asked for before
// the worker starts, only the newer is scaled and the older image is let go; one the pass needs
// before the worker has started is scaled on the spot instead of waited for.
TEST_F(ViewTest, PreviewPictureScaledAheadIsTheNewestAndTheSameAsOneScaledOnTheSpot) {
  const FrameSize drawable{96, 54};
  const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
  const test::MemoryFrame older(192, 108, areas(192, 108), 8);
  const test::MemoryFrame newer(192, 108, markedPicture, 0, true);
  PreviewPicture reference(ctx_);
  const PreviewPicture::Texture want = reference.textureFor(newer.image(), drawable);
  ASSERT_NE(want.name, 0u);
  const std::vector<std::uint32_t> wanted = textureTexels(f_, want.name, want.size);

  PreviewPicture picture(ctx_);
  std::shared_ptr<FakeFrameImage> first = older.image();
  const std::weak_ptr<FakeFrameImage> firstHeld = first;
  picture.prepare(first, drawable, later);
  first.reset();
  const std::shared_ptr<FakeFrameImage> second = newer.image();
  picture.prepare(second, drawable, std::chrono::steady_clock::now());
  EXPECT_TRUE(firstHeld.expired());
  ASSERT_TRUE(
      test::waitUntil([&] { return picture.scaledAheadFor(second, drawable); }, std::chrono::seconds(5)));
  const PreviewPicture::Texture got = picture.textureFor(second, drawable);
  EXPECT_EQ(picture.scaledAhead(), 1u);
  EXPECT_EQ(got.size, want.size);
  EXPECT_EQ(textureTexels(f_, got.name, got.size), wanted);

  const std::shared_ptr<FakeFrameImage> third = older.image();
  picture.prepare(third, drawable, later);
  const PreviewPicture::Texture onTheSpot = picture.textureFor(third, drawable);
  EXPECT_EQ(picture.scaledAhead(), 1u);
  EXPECT_EQ(picture.uploads(), 2u);
  EXPECT_EQ(textureTexels(f_, onTheSpot.name, onTheSpot.size),
            textureTexels(f_, reference.textureFor(third, drawable).name, onTheSpot.size));
  EXPECT_EQ(f_->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// However often passes are asked for, there are no more than one per interval on average.
TEST(DisplayPacerTest, RequestsWithoutPauseGetAboutOnePassPerInterval) {
  static constexpr std::chrono::milliseconds kInterval{20};
  constexpr int kIntervals = 20;
  int passes = 0;
  DisplayPacer pacer([&] { ++passes; }, [] { return std::chrono::microseconds(kInterval); });
  QElapsedTimer elapsed;
  elapsed.start();
  while (elapsed.elapsed() < kIntervals * kInterval.count()) {
    pacer.request();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  // 33 passes per 32 intervals, and two more over a stretch that does not start on a pass.
  EXPECT_LE(passes, kIntervals * 33 / 32 + 2);
  EXPECT_GE(passes, 1);
}

// ---- Splash ----

// Splash pictures of one colour each, a background of full red and a text of nothing at all:
// what the splash draws over black is then its intensity, in red.
class SplashIntensityTest : public ViewTest {
 protected:
  void SetUp() override {
    QImage background(8, 8, QImage::Format_ARGB32);
    background.fill(QColor(255, 0, 0));
    QImage text(8, 8, QImage::Format_ARGB32);
    text.fill(Qt::transparent);
    ASSERT_TRUE(background.save(pictures_.filePath("framewell-splash-bkg.png")));
    ASSERT_TRUE(text.save(pictures_.filePath("framewell-splash-text.png")));
    resourceDir_ = pictures_.path();
    ViewTest::SetUp();
  }

  // The intensity the splash is drawn with now, read from a float framebuffer: as exact as the
  // draw itself, which takes it as a float.
  float drawnIntensity() {
    view_->widget()->resize(4, 4);
    view_->reshape();
    GLuint name = 0;
    f_->glGenTextures(1, &name);
    const GLTexture colour(ctx_, name);
    f_->glBindTexture(GL_TEXTURE_2D, name);
    f_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 4, 4, 0, GL_RGBA, GL_FLOAT, nullptr);
    f_->glBindTexture(GL_TEXTURE_2D, 0);
    name = 0;
    f_->glGenFramebuffers(1, &name);
    const GLFramebuffer framebuffer(ctx_, name);
    f_->glBindFramebuffer(GL_FRAMEBUFFER, name);
    f_->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour.get(), 0);
    view_->drawPreview();
    std::array<float, 4> pixel{};
    f_->glReadPixels(1, 1, 1, 1, GL_RGBA, GL_FLOAT, pixel.data());
    f_->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(pixel[1], 0.0f);
    return pixel[0];
  }

  test::TempDir pictures_;
};

constexpr float kDrawnPrecision = 1e-6f;

TEST_F(SplashIntensityTest, FollowsTheClock) {
  EXPECT_NEAR(drawnIntensity(), 1.0f, kDrawnPrecision);  // from construction on
  struct Step {
    double elapsed;
    float intensity;
    bool timerRuns;
  };
  const Step steps[] = {
      {0.0, 1.0f, true},  {1.0, 1.0f, true},  {1.5, 1.0f, true},
      {1.75, 0.5f, true}, {2.0, 0.0f, false}, {5.0, 0.0f, false},  // a step after the end changes nothing
  };
  const double start = clock_;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.elapsed);
    clock_ = start + step.elapsed;
    view_->splashFadeStep();
    EXPECT_NEAR(drawnIntensity(), step.intensity, kDrawnPrecision);
    EXPECT_EQ(fadeTimerRuns(*view_), step.timerRuns);
  }
}

TEST_F(SplashIntensityTest, LateStepDoesNotStretchTheFade) {
  clock_ += 1.6;
  view_->splashFadeStep();
  EXPECT_NEAR(drawnIntensity(), 0.8f, kDrawnPrecision);
  clock_ += 10.0;
  view_->splashFadeStep();
  EXPECT_EQ(drawnIntensity(), 0.0f);
  EXPECT_FALSE(fadeTimerRuns(*view_));
  // And the timer goes.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(view_->findChildren<QTimer*>().isEmpty());
}

TEST_F(SplashIntensityTest, TimerStepsOnTheEventLoop) {
  clock_ += 1.75;
  EXPECT_TRUE(test::waitUntil([&] { return std::abs(drawnIntensity() - 0.5f) < kDrawnPrecision; },
                              std::chrono::seconds(5)));
  clock_ += 2.0;
  EXPECT_TRUE(test::waitUntil([&] { return !fadeTimerRuns(*view_); }, std::chrono::seconds(5)));
  EXPECT_EQ(drawnIntensity(), 0.0f);
}

TEST_F(ViewTest, SplashCoversTheViewAndFades) {
  view_->widget()->resize(800, 600);
  TestTarget target(ctx_, 800, 600);
  f_->glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer());
  const LiveObjects before = liveObjects(f_);
  view_->drawPreview();
  // The background's texture and the text's.
  const std::set<GLuint> textures = liveObjects(f_).textures;
  ASSERT_EQ(without(textures, before.textures).size(), 2u);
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
  EXPECT_EQ(liveObjects(f_).textures, textures);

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
  makeView(d);
  view_->widget()->resize(64, 64);
  TestTarget target(ctx_, 64, 64);
  f_->glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer());
  const LiveObjects before = liveObjects(f_);
  view_->drawPreview();
  view_->drawPreview();
  for (std::uint32_t p : target.pixels()) ASSERT_EQ(p, kBlack);
  EXPECT_EQ(liveObjects(f_).textures, before.textures);  // no splash textures
  EXPECT_EQ(log.lines().size(), 1);                      // said once, not on every draw
  clock_ += 2.0;
  view_->splashFadeStep();
  EXPECT_FALSE(fadeTimerRuns(*view_));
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

// Each fade step asks for a display pass: in each part of the fade, at its end (which takes the
// splash away) and after it.
TEST_F(ViewTest, EveryFadeStepAsksForADisplayPass) {
  SimpleImageViewDependencies d = dependencies();
  d.displayInterval = std::chrono::milliseconds(1);
  SimpleImageView view(nullptr, d);
  // The fade ends first, so that its timer asks for nothing: each pass below comes from the step
  // before it.
  const double start = clock_;
  clock_ += 2.0;
  view.splashFadeStep();
  ExposureShield shield;
  view.surface()->installEventFilter(&shield);
  view.widget()->resize(64, 64);
  view.widget()->show();
  ASSERT_TRUE(test::waitUntil([&] { return view.surface()->isExposed(); }, std::chrono::seconds(5)));
  const auto frame = std::make_shared<FakeFrameImage>(view.openGLContext(), 8, 8, markedPicture);
  view.setImage(frame);
  for (double elapsed : {0.0, 1.6, 2.0, 5.0}) {
    SCOPED_TRACE(elapsed);
    const int draws = frame->textureNameCalls;
    clock_ = start + elapsed;
    view.splashFadeStep();
    EXPECT_TRUE(test::waitUntil([&] { return frame->textureNameCalls > draws; }, std::chrono::seconds(5)));
  }
  view.surface()->removeEventFilter(&shield);
}

// Frames faster than the display: each display pass draws the newest one, and the frames in
// between are never drawn, so their pictures are never uploaded; no pass is left over.
TEST_F(ViewTest, PreviewDrawsAtMostOncePerDisplayIntervalFromTheNewestFrame) {
  static constexpr std::chrono::seconds kInterval{1};
  QWidget window;
  window.resize(64, 64);
  SimpleImageViewDependencies d = dependencies();
  d.displayInterval = kInterval;
  SimpleImageView view(&window, d);
  clock_ += 2.0;
  view.splashFadeStep();
  // Only the test's requests bring passes: an exposure would rightly ask for one of its own.
  ExposureShield shield;
  view.surface()->installEventFilter(&shield);
  view.widget()->setGeometry(0, 0, 64, 64);
  window.show();
  ASSERT_TRUE(test::waitUntil([&] { return view.surface()->isExposed(); }, std::chrono::seconds(5)));
  ASSERT_TRUE(view.openGLContext()->makeCurrent());
  const auto frame = [&] {
    return std::make_shared<FakeFrameImage>(view.openGLContext(), 8, 8, markedPicture);
  };

  // A first frame, drawn at once.
  auto first = frame();
  view.setImage(first);
  view.setNeedsDisplay(true);
  ASSERT_TRUE(test::waitUntil([&] { return first->textureNameCalls > 0; }, std::chrono::seconds(5)));

  // Ten frames within far less than the interval, the event loop running between them.
  std::vector<std::shared_ptr<FakeFrameImage>> burst;
  for (int i = 0; i < 10; ++i) {
    burst.push_back(frame());
    view.setImage(burst.back());
    view.setNeedsDisplay(true);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  ASSERT_TRUE(test::waitUntil([&] { return burst.back()->textureNameCalls > 0; }, std::chrono::seconds(5)));
  for (int i = 0; i + 1 < 10; ++i) EXPECT_EQ(burst[std::size_t(i)]->textureNameCalls, 0) << "frame " << i;

  // No pass is left to come: one would run within an interval, before a timer of one and a half
  // started now, and would draw a frame given without asking.
  const auto unasked = frame();
  view.setImage(unasked);
  bool waited = false;
  QTimer::singleShot(kInterval * 3 / 2, [&] { waited = true; });
  ASSERT_TRUE(test::waitUntil([&] { return waited; }, std::chrono::seconds(10)));
  EXPECT_EQ(unasked->textureNameCalls, 0);
  view.surface()->removeEventFilter(&shield);
}

// The context stays current on the window after a display pass (no re-binding per draw), and a
// window that goes while it is current there, or while a frame waits to be drawn into it, takes
// nothing with it: the context works on, and the view draws nothing more.
TEST_F(ViewTest, WindowThatGoesAfterADrawLeavesTheContextWorking) {
  SimpleImageViewDependencies d = dependencies();
  d.displayInterval = std::chrono::milliseconds(1);
  // A pass that draws with GL, which binds the context to the window.
  d.pictureWithoutGL = false;
  SimpleImageView view(nullptr, d);
  clock_ += 2.0;
  view.splashFadeStep();
  std::shared_ptr<GLContext> context = view.openGLContext();
  QPointer<QWidget> widget = view.widget();
  widget->resize(64, 64);
  widget->show();
  ASSERT_TRUE(test::waitUntil([&] { return view.surface()->isExposed(); }, std::chrono::seconds(5)));
  const test::MemoryFrame memory(64, 64, markedPicture);
  view.setImage(memory.image());
  view.setNeedsDisplay(true);
  QWindow* const surface = view.surface();
  // Only a display pass makes the context current on the window.
  ASSERT_TRUE(
      test::waitUntil([&] { return context->qtContext()->surface() == surface; }, std::chrono::seconds(5)));
  ASSERT_TRUE(context->isCurrent());

  // A pass asked for, then the window deleted before it runs.
  view.setNeedsDisplay(true);
  delete widget.data();
  EXPECT_EQ(view.surface(), nullptr);
  ASSERT_TRUE(context->isCurrent());
  EXPECT_EQ(context->qtContext()->surface()->surfaceClass(), QSurface::Offscreen);
  QCoreApplication::processEvents();
  view.drawRect();

  // The output render still works.
  TestTarget target(context, 64, 64);
  std::vector<std::uint8_t> buffer(64 * 64 * 4);
  const auto frame = std::make_shared<FakeFrameImage>(context, 64, 64, markedPicture);
  OutputRender render;
  render.prepareOpenGL(context);
  render.RenderCurrentImageIntoFBO(frame.get(), false, target.framebuffer(), buffer.data(),
                                   std::uint32_t(buffer.size()), 64 * 4);
  std::uint32_t first = 0;
  std::memcpy(&first, buffer.data(), 4);
  EXPECT_EQ(first, kRed);
  EXPECT_EQ(context->functions()->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace fw
