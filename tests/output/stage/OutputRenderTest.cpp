// The GL road's render object on real GL (Mesa under Xvfb): the frame rendered into a target and
// read back into memory, its failed preparation, and the GL error drain.
#include "output/stage/OutputRender.h"

#include "platform/foundation/SystemLog.h"
#include "tests/support/FakeFrames.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestTarget.h"

#include <gtest/gtest.h>

#include <cstring>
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

class OutputRenderTest : public testing::Test {
 protected:
  void SetUp() override {
    ctx_ = GLContext::create();
    ASSERT_TRUE(ctx_) << "no 3.2 core context; run under Xvfb";
    ASSERT_TRUE(ctx_->makeCurrent());
    f_ = ctx_->functions();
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
  std::shared_ptr<GLContext> ctx_;
  QOpenGLFunctions_3_2_Core* f_ = nullptr;
  OutputRender render_;
  // What the render is given.
  std::shared_ptr<SyphonImage> frame_;
  bool mirror_ = false;
};

// ---- Output render ----

struct OutputCase {
  int width, height;
  std::uint32_t rowBytes, size;
  bool mirror;
};

// The expected read-back: rows top first at their stride, mirrored when asked, zero padding.
std::vector<std::uint8_t> expectedReadBack(const OutputCase& c) {
  std::vector<std::uint8_t> out(c.size, 0);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const std::uint32_t p = markedPicture(c.mirror ? c.width - 1 - x : x, y);
      std::memcpy(out.data() + static_cast<std::size_t>(y) * c.rowBytes + static_cast<std::size_t>(x) * 4, &p,
                  4);
    }
  }
  return out;
}

TEST_F(OutputRenderTest, ReadsTheFrameBackTopRowFirst) {
  const OutputCase cases[] = {
      {8, 4, 32, 128, false},
      {8, 4, 32, 128, true},  // the left column comes back as the last pixel of every row
      {1280, 720, 5120, 3686400, false},
      {1001, 10, 4016, 40160, false},  // pack row length 1004: 12 bytes of zeros end every row
      {1001, 10, 4016, 40160, true},
      // Rows 48 bytes apart and a buffer longer than the rows: padding and tail are zero.
      {8, 4, 48, 200, false},
  };
  render_.prepareOpenGL(ctx_);
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " row bytes " << c.rowBytes
                                    << (c.mirror ? " mirrored" : ""));
    frame_ = image(c.width, c.height);
    mirror_ = c.mirror;
    TestTarget target(ctx_, c.width, c.height);
    f_->glViewport(1, 2, 30, 40);
    std::vector<std::uint8_t> buffer(c.size, 0xAB);  // exactly the size given: overruns show under ASan
    render_.prepareOpenGL(ctx_);
    render_.RenderCurrentImageIntoFBO(frame_.get(), mirror_, target.framebuffer(), buffer.data(), c.size,
                                      c.rowBytes);
    EXPECT_TRUE(buffer == expectedReadBack(c));
    const std::uint8_t* last = buffer.data() + static_cast<std::size_t>(c.height - 1) * c.rowBytes;
    std::uint32_t lastRowLastPixel = 0;
    std::memcpy(&lastRowLastPixel, last + (c.width - 1) * 4, 4);
    EXPECT_EQ(lastRowLastPixel, c.mirror ? kRed : kBlue);
    EXPECT_EQ(boundFramebuffer(), 0);
    EXPECT_EQ(viewport(), (std::vector<GLint>{1, 2, 30, 40}));
  }
  EXPECT_EQ(f_->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(OutputRenderTest, GivesEveryTexelExactlyAndKeepsTheFramesFilters) {
  // Every texel differs from its neighbours, so any blending of two texels shows.
  const test::PixelRule noise = [](int x, int y) {
    std::uint32_t h = std::uint32_t(x) * 0x9E3779B1u ^ std::uint32_t(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 13;
    return h | 0xFF000000u;
  };
  const struct {
    int width, height;
    bool mirror;
  } cases[] = {{1920, 1080, false}, {1920, 1080, true}, {1001, 7, true}, {3, 1, false}};
  render_.prepareOpenGL(ctx_);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.mirror ? " mirrored" : ""));
    auto frame = std::make_shared<FakeFrameImage>(ctx_, c.width, c.height, noise);
    f_->glBindTexture(GL_TEXTURE_RECTANGLE, frame->textureName());
    f_->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f_->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f_->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    frame_ = frame;
    mirror_ = c.mirror;
    TestTarget target(ctx_, c.width, c.height);
    const std::uint32_t rowBytes = (std::uint32_t(c.width) * 4 + 15) & ~15u;
    std::vector<std::uint8_t> buffer(std::size_t(rowBytes) * c.height, 0xAB);
    render_.prepareOpenGL(ctx_);
    render_.RenderCurrentImageIntoFBO(frame_.get(), mirror_, target.framebuffer(), buffer.data(),
                                      std::uint32_t(buffer.size()), rowBytes);
    int wrong = 0;
    for (int y = 0; y < c.height && wrong < 3; ++y) {
      for (int x = 0; x < c.width && wrong < 3; ++x) {
        std::uint32_t p = 0;
        std::memcpy(&p, buffer.data() + std::size_t(y) * rowBytes + std::size_t(x) * 4, 4);
        const std::uint32_t want = noise(c.mirror ? c.width - 1 - x : x, y);
        if (p != want) {
          ++wrong;
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << p << " instead of " << want;
        }
      }
    }
    GLint minFilter = 0, magFilter = 0, bound = -1;
    f_->glBindTexture(GL_TEXTURE_RECTANGLE, frame->textureName());
    f_->glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, &minFilter);
    f_->glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, &magFilter);
    f_->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    EXPECT_EQ(minFilter, GL_LINEAR);
    EXPECT_EQ(magFilter, GL_LINEAR);
    render_.RenderCurrentImageIntoFBO(frame_.get(), mirror_, target.framebuffer(), buffer.data(),
                                      std::uint32_t(buffer.size()), rowBytes);
    f_->glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &bound);
    EXPECT_EQ(bound, 0);
  }
  EXPECT_EQ(f_->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(OutputRenderTest, ReadsNothingIntoABufferTooSmall) {
  struct SmallCase {
    const char* what;
    std::uint32_t rowBytes, size;
  };
  // An 8 x 4 frame needs 128 bytes at a stride of 32.
  const SmallCase cases[] = {
      {"one byte short", 32, 127},
      // Enough for packed rows, but not for rows 48 bytes apart: must not be written past its end.
      {"stride wider than the buffer allows", 48, 128},
      {"stride narrower than a row", 16, 128},
  };
  render_.prepareOpenGL(ctx_);
  frame_ = image(8, 4);
  TestTarget target(ctx_, 8, 4);
  for (const SmallCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> buffer(c.size, 0xAB);
    render_.RenderCurrentImageIntoFBO(frame_.get(), mirror_, target.framebuffer(), buffer.data(), c.size,
                                      c.rowBytes);
    EXPECT_TRUE(buffer == std::vector<std::uint8_t>(c.size, 0));
    // The frame is drawn into the target all the same.
    EXPECT_EQ(target.pixel(0, 0), kRed);
    EXPECT_EQ(boundFramebuffer(), 0);
  }
}

TEST_F(OutputRenderTest, FromAnIncompleteTargetGivesZeros) {
  // A framebuffer without attachments: the read fails, and nothing of the old contents stays.
  GLuint name = 0;
  f_->glGenFramebuffers(1, &name);
  GLFramebuffer empty(ctx_, name);
  render_.prepareOpenGL(ctx_);
  frame_ = image(8, 4);
  std::vector<std::uint8_t> buffer(128, 0xAB);
  render_.RenderCurrentImageIntoFBO(frame_.get(), mirror_, empty.get(), buffer.data(), 128, 32);
  EXPECT_TRUE(buffer == std::vector<std::uint8_t>(128, 0));
  EXPECT_EQ(boundFramebuffer(), 0);
  EXPECT_EQ(f_->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(OutputRenderTest, WithoutImageLeavesTheBufferAlone) {
  render_.prepareOpenGL(ctx_);
  TestTarget target(ctx_, 8, 4);
  // Something other than black in the target first.
  frame_ = image(8, 4);
  std::vector<std::uint8_t> scratch(128);
  render_.RenderCurrentImageIntoFBO(frame_.get(), mirror_, target.framebuffer(), scratch.data(), 128, 32);
  frame_ = nullptr;

  f_->glViewport(3, 4, 50, 60);
  std::vector<std::uint8_t> buffer(128, 0xAB);
  render_.RenderCurrentImageIntoFBO(frame_.get(), mirror_, target.framebuffer(), buffer.data(), 128, 32);
  EXPECT_TRUE(buffer == std::vector<std::uint8_t>(128, 0xAB));
  EXPECT_EQ(boundFramebuffer(), 0);
  EXPECT_EQ(viewport(), (std::vector<GLint>{3, 4, 50, 60}));
  // The target is cleared to opaque black.
  for (std::uint32_t p : target.pixels()) ASSERT_EQ(p, kBlack);
}

// A failed preparation reports its error and leaves nothing to draw with; rendering stays harmless.
TEST_F(OutputRenderTest, FailedPreparationReportsTheErrorAndRendersNothing) {
  ShaderSources broken = builtInShaderSources();
  broken.fragment = "#version 150\nvoid main() { not glsl }";
  int errors = 0;
  OutputRender render(broken, [&] { ++errors; });
  render.prepareOpenGL(ctx_);
  EXPECT_EQ(errors, 1);
  frame_ = image(4, 4);
  TestTarget target(ctx_, 4, 4);
  std::vector<std::uint8_t> buffer(4 * 4 * 4, 0xAB);
  render.RenderCurrentImageIntoFBO(frame_.get(), false, target.framebuffer(), buffer.data(), 64, 16);
  for (std::uint32_t p : target.pixels()) ASSERT_EQ(p, kBlack);
  EXPECT_EQ(f_->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GLErrorDrain, LogsEachPendingErrorInOrderAndEnds) {
  test::LogCapture log;
  // Mesa keeps only the first error until it is read, so a queue of three comes from the test's
  // error source.
  std::vector<GLenum> pending = {GL_INVALID_ENUM, GL_INVALID_VALUE, GL_INVALID_OPERATION};
  const auto next = [&]() -> GLenum {
    if (pending.empty()) return GL_NO_ERROR;
    const GLenum e = pending.front();
    pending.erase(pending.begin());
    return e;
  };
  EXPECT_EQ(drainGLErrors(next), 3);
  EXPECT_EQ(log.lines(), (QStringList{"OpenGL Error 0500", "OpenGL Error 0501", "OpenGL Error 0502"}));
  log.clear();
  EXPECT_EQ(drainGLErrors(next), 0);
  EXPECT_TRUE(log.lines().isEmpty());

  // A real error of the context, drained by a render into an incomplete target.
  std::shared_ptr<GLContext> ctx = GLContext::create();
  ASSERT_TRUE(ctx) << "no 3.2 core context; run under Xvfb";
  ScopedContext current(ctx);
  QOpenGLFunctions_3_2_Core* f = ctx->functions();
  f->glEnable(0xFFFF);
  EXPECT_EQ(drainGLErrors([f] { return f->glGetError(); }), 1);
  EXPECT_EQ(log.lines(), (QStringList{"OpenGL Error 0500"}));
  EXPECT_EQ(f->glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // A context that reports an error on every call does not hang the drain.
  EXPECT_EQ(drainGLErrors([] { return GLenum(0x0507); }), 64);
}

}  // namespace
}  // namespace fw
