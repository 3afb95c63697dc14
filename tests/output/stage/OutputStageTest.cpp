// The output stage on real GL (Mesa under Xvfb): target and buffers, their reuse and rebuild,
// the conversion of what the render read back, and what is handed to the frame server.

#include "output/stage/OutputStage.h"

#include "output/stage/CameraRoad.h"

#include "platform/video/Convert.h"
#include "tests/support/FakeFrames.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using fw::FrameSize;
using fw::OutputStage;

struct Colour {
  float r, g, b;
};
constexpr Colour kRed{1, 0, 0}, kBlue{0, 0, 1}, kGreen{0, 1, 0}, kWhite{1, 1, 1};

// Stands in for the output render: paints the target with GL (row y of the read-back in
// rowColours[y % n], column 0 in leftColour) and reads it back the way the render does.
struct PaintingRender : fw::OutputRender {
  std::vector<Colour> rowColours{kBlue};
  Colour leftColour = kRed;
  int prepared = 0;
  int rendered = 0;

  void prepareOpenGL(const std::shared_ptr<fw::GLContext>&) override { ++prepared; }
  void RenderCurrentImageIntoFBO(const fw::SyphonImage*, bool, GLuint framebuffer, void* pixels,
                                 std::uint32_t size, std::uint32_t rowBytes) override {
    ++rendered;
    auto* f = fw::GLContext::current()->functions();
    GLint width = 0, height = 0;
    f->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    GLint texture = 0;
    f->glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                             GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &texture);
    f->glBindTexture(GL_TEXTURE_2D, GLuint(texture));
    f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    f->glViewport(0, 0, width, height);
    f->glEnable(GL_SCISSOR_TEST);
    for (GLint y = 0; y < height; ++y) {
      const Colour& c = rowColours[std::size_t(y) % rowColours.size()];
      f->glScissor(0, y, width, 1);
      f->glClearColor(c.r, c.g, c.b, 1);
      f->glClear(GL_COLOR_BUFFER_BIT);
    }
    f->glScissor(0, 0, 1, height);
    f->glClearColor(leftColour.r, leftColour.g, leftColour.b, 1);
    f->glClear(GL_COLOR_BUFFER_BIT);
    f->glDisable(GL_SCISSOR_TEST);
    std::memset(pixels, 0, size);
    f->glPixelStorei(GL_PACK_ROW_LENGTH, GLint(rowBytes / 4));
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    f->glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels);
    f->glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
};

// Keeps what the frame server was handed, as the server's contract allows: the pixel bytes
// are only valid during the call, so they are copied here.
struct RecordingServer {
  struct Sent {
    const unsigned char* frame;
    std::vector<std::uint8_t> pixels;
    fw::FrameSize size;
    std::uint64_t timestamp;
    std::uint32_t numerator, denominator;
  };
  std::vector<Sent> sent;
  fw::FrameSend send() {
    return [this](const unsigned char* frame, fw::FrameSize size, std::uint64_t timestamp,
                  std::uint32_t numerator, std::uint32_t denominator) {
      const std::size_t length = std::size_t(size.width) * std::size_t(size.height) * 2;
      sent.push_back(
          {frame, std::vector<std::uint8_t>(frame, frame + length), size, timestamp, numerator, denominator});
    };
  }
};

class OutputStageTest : public testing::Test {
 protected:
  void SetUp() override {
    context = fw::GLContext::create();
    ASSERT_TRUE(context) << "no OpenGL 3.2 core context (run under xvfb-run)";
    client = std::make_unique<fw::test::FakeFrameClient>(context);
  }

  // No frame image with CPU pixels: every frame takes the GL road, painted by `view`.
  void step(OutputStage& stage, std::uint32_t w, std::uint32_t h) {
    stage.outputFrame(context, w, h, nullptr, false, FrameSize{double(w), double(h)}, server.send());
  }
  fw::OutputStageDependencies painted(fw::OutputStageDependencies d = {}) {
    d.render = renderer;
    return d;
  }

  // The bytes the clients should get: the read-back converted with the plain converter, each
  // row cut to width x 2 bytes, rows back to back.
  static std::vector<std::uint8_t> expectedPixels(const OutputStage& stage) {
    const int w = int(stage.fboWidth()), h = int(stage.fboHeight());
    const int stride = ((w + 1) / 2) * 4;
    std::vector<std::uint8_t> strided(std::size_t(stride) * h), packed;
    EXPECT_TRUE(fw::convertBGRAToUYVY(stage.fboRGBBuffer(), int(stage.fboRGBBufferRowBytes()), strided.data(),
                                      stride, w, h));
    for (int y = 0; y < h; ++y) {
      packed.insert(packed.end(), strided.begin() + y * stride, strided.begin() + y * stride + w * 2);
    }
    return packed;
  }

  fw::test::IsolatedEnvironment environment;
  std::shared_ptr<fw::GLContext> context;
  std::unique_ptr<fw::test::FakeFrameClient> client;  // carries the context, as the stage asks of it
  std::shared_ptr<PaintingRender> renderer = std::make_shared<PaintingRender>();
  PaintingRender& view = *renderer;
  RecordingServer server;
};

TEST_F(OutputStageTest, TargetAndBuffersForWidthsRestoringTheCurrentContext) {
  struct Case {
    std::uint32_t w, h, rgbRowBytes, yuvRowBytes;
  };
  const Case cases[] = {{640, 480, 2560, 1280}, {100, 10, 400, 208}, {1, 1, 16, 16}, {1001, 10, 4016, 2016}};
  auto other = fw::GLContext::create();
  ASSERT_TRUE(other);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    OutputStage stage;
    fw::GLContext::setCurrent(other);
    stage.CreateFBO(*client, c.w, c.h);
    EXPECT_TRUE(other->isCurrent()) << "the context current before is current again";
    EXPECT_EQ(stage.fboContext(), context);
    EXPECT_EQ(stage.fboRGBBufferRowBytes(), c.rgbRowBytes);
    EXPECT_EQ(stage.fboRGBBufferSize(), c.rgbRowBytes * c.h);
    EXPECT_EQ(stage.fboYUVBufferRowBytes(), c.yuvRowBytes);
    EXPECT_EQ(stage.fboYUVBufferSize(), c.yuvRowBytes * c.h);
    EXPECT_TRUE(stage.buffersReady());
    EXPECT_EQ(stage.fboWidth(), c.w);
    EXPECT_EQ(stage.fboHeight(), c.h);

    fw::ScopedContext scope(context);
    auto* f = context->functions();
    f->glBindFramebuffer(GL_FRAMEBUFFER, stage.fbo());
    EXPECT_EQ(f->glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    GLint width = 0, height = 0;
    f->glBindTexture(GL_TEXTURE_2D, stage.fboTexture());
    f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    EXPECT_EQ(width, GLint(c.w));
    EXPECT_EQ(height, GLint(c.h));
  }
  fw::GLContext::setCurrent(nullptr);
  OutputStage stage;
  stage.CreateFBO(*client, 8, 8);
  EXPECT_EQ(QOpenGLContext::currentContext(), nullptr) << "nothing current before, nothing after";
}

TEST_F(OutputStageTest, SameSizeReusesEverythingAnotherSizeRemakesTargetAndBuffersOnly) {
  OutputStage stage(painted());
  step(stage, 64, 32);
  const OutputStage::Counters first = stage.counters();
  EXPECT_EQ(first.targetsMade, 1u);
  EXPECT_EQ(first.buffersAllocated, 2u);
  EXPECT_EQ(first.sessionsMade, 1u);
  const GLuint fbo = stage.fbo();
  std::uint8_t* const rgb = stage.fboRGBBuffer();
  fw::PixelTransferSession* const session = stage.vtPixelTransferSessionRef();

  step(stage, 64, 32);
  EXPECT_EQ(stage.counters().targetsMade, 1u);
  EXPECT_EQ(stage.counters().buffersAllocated, 2u);
  EXPECT_EQ(stage.counters().sessionsMade, 1u);
  EXPECT_EQ(stage.counters().conversions, 2u);
  EXPECT_EQ(stage.fbo(), fbo);
  EXPECT_EQ(stage.fboRGBBuffer(), rgb);

  step(stage, 48, 16);
  EXPECT_EQ(stage.counters().targetsMade, 2u);
  EXPECT_EQ(stage.counters().buffersAllocated, 4u);
  EXPECT_EQ(stage.counters().sessionsMade, 1u);
  EXPECT_EQ(stage.vtPixelTransferSessionRef(), session);
  EXPECT_EQ(stage.fboYUVBufferSize(), 96u * 16u);
  ASSERT_EQ(server.sent.size(), 3u);
  EXPECT_EQ(server.sent[2].pixels, expectedPixels(stage));

  // Another context with the same size also rebuilds.
  auto other = fw::GLContext::create();
  ASSERT_TRUE(other);
  stage.CreateFBO(other, 48, 16);
  EXPECT_EQ(stage.fboContext(), other);
  EXPECT_EQ(stage.counters().targetsMade, 3u);
}

TEST_F(OutputStageTest, DisposeReleasesEverythingOnceAndKeepsSizeAndSession) {
  OutputStage stage(painted());
  step(stage, 32, 8);
  const GLuint fbo = stage.fbo(), texture = stage.fboTexture();
  ASSERT_NE(fbo, 0u);
  ASSERT_TRUE(stage.vtPixelTransferSessionRef());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    stage.DisposeFBO();
    EXPECT_FALSE(stage.fboContext());
    EXPECT_EQ(stage.fbo(), 0u);
    EXPECT_EQ(stage.fboTexture(), 0u);
    EXPECT_EQ(stage.fboRGBBuffer(), nullptr);
    EXPECT_EQ(stage.fboYUVBuffer(), nullptr);
    EXPECT_EQ(stage.fboRGBBufferSize() + stage.fboRGBBufferRowBytes(), 0u);
    EXPECT_EQ(stage.fboYUVBufferSize() + stage.fboYUVBufferRowBytes(), 0u);
    EXPECT_EQ(stage.fboWidth(), 32u);
    EXPECT_EQ(stage.fboHeight(), 8u);
    EXPECT_TRUE(stage.vtPixelTransferSessionRef());
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);
  }
  fw::ScopedContext scope(context);
  EXPECT_FALSE(context->functions()->glIsFramebuffer(fbo));
  EXPECT_FALSE(context->functions()->glIsTexture(texture));
}

TEST_F(OutputStageTest, NothingRunsWithoutAServerAndNothingIsSentForAnEmptyFrame) {
  {
    fw::CameraRoad idle(painted());
    idle.outputFrame(context, 64, 64, nullptr, false, FrameSize{64, 64});
    EXPECT_EQ(view.prepared, 0);
  }

  struct Case {
    std::uint32_t w, h;
  };
  for (const Case c : {Case{0, 10}, Case{10, 0}, Case{0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    OutputStage stage(painted());
    step(stage, c.w, c.h);
    EXPECT_NE(stage.fbo(), 0u) << "an empty target is made";
    EXPECT_EQ(stage.fboRGBBufferSize(), 0u);
    EXPECT_EQ(stage.fboYUVBufferSize(), 0u);
    EXPECT_FALSE(stage.buffersReady());
  }
  EXPECT_EQ(view.rendered, 0);
  EXPECT_TRUE(server.sent.empty());
}

TEST_F(OutputStageTest, SendsTheConvertedFrameWithTextureSizeClockAndRate) {
  OutputStage stage(painted());
  view.rowColours = {kBlue};
  view.leftColour = kRed;
  const std::uint64_t before = fw::monotonicNanoseconds();
  step(stage, 64, 4);
  step(stage, 64, 4);
  ASSERT_EQ(server.sent.size(), 2u);
  EXPECT_EQ(view.prepared, 2);
  for (const RecordingServer::Sent& s : server.sent) {
    EXPECT_EQ(s.frame, stage.fboYUVBuffer()) << "sent straight from the 2vuy buffer";
    EXPECT_EQ(s.size.width, 64.0);
    EXPECT_EQ(s.size.height, 4.0);
    EXPECT_EQ(s.numerator, 30000u);
    EXPECT_EQ(s.denominator, 1000u);
    EXPECT_EQ(s.pixels, expectedPixels(stage));
  }
  EXPECT_GE(server.sent[0].timestamp, before);
  EXPECT_GT(server.sent[1].timestamp, server.sent[0].timestamp);
  // Blue everywhere but the first pair, whose first pixel is red.
  const std::vector<std::uint8_t> blue = {239, 41, 110, 41};
  EXPECT_EQ(std::vector<std::uint8_t>(server.sent[0].pixels.begin() + 4, server.sent[0].pixels.begin() + 8),
            blue);
  EXPECT_EQ(server.sent[0].pixels[1], 82) << "luma of the red left column";

  // A fractional texture size is sent as it is; the pixels cover its whole-number part.
  stage.outputFrame(context, 3, 2, nullptr, false, FrameSize{3.9, 2.5}, server.send());
  ASSERT_EQ(server.sent.size(), 3u);
  EXPECT_EQ(server.sent[2].size.width, 3.9);
  EXPECT_EQ(server.sent[2].size.height, 2.5);
  EXPECT_EQ(server.sent[2].pixels.size(), 12u);
}

// The rows reach the clients back to back whatever the width; widths that are a multiple of 8
// need no packing at all, so their buffer is exactly the conversion's output.
TEST_F(OutputStageTest, PixelComponentHoldsRowsBackToBack) {
  view.rowColours = {kBlue, kGreen, kWhite, kRed, {0.5f, 0.25f, 0.75f}};
  view.leftColour = {0.1f, 0.9f, 0.3f};
  for (std::uint32_t width : {1001u, 1002u, 1000u, 1u, 7u}) {
    SCOPED_TRACE(width);
    OutputStage stage(painted());
    server.sent.clear();
    step(stage, width, 10);
    ASSERT_EQ(server.sent.size(), 1u);
    const std::vector<std::uint8_t> want = expectedPixels(stage);
    ASSERT_EQ(want.size(), std::size_t(width) * 10 * 2);
    EXPECT_EQ(server.sent[0].pixels, want);
    EXPECT_EQ(server.sent[0].frame, stage.fboYUVBuffer());
  }
}

TEST_F(OutputStageTest, FailedWrappingResendsThePreviousPixelsWithANewTimestamp) {
  for (fw::PixelFormat failing : {fw::kPixelFormat_32BGRA, fw::kPixelFormat_422YpCbCr8}) {
    SCOPED_TRACE(failing == fw::kPixelFormat_32BGRA ? "BGRA wrapper" : "2vuy wrapper");
    bool fail = false;
    fw::OutputStageDependencies d;
    d.wrap = [&](std::size_t w, std::size_t h, fw::PixelFormat format, void* base,
                 std::size_t rowBytes) -> fw::Expected<fw::PixelBuffer> {
      if (fail && format == failing) return fw::Error{"wrapping refused"};
      return fw::PixelBuffer::createWithBytes(w, h, format, base, rowBytes);
    };
    OutputStage stage(painted(d));
    server.sent.clear();
    view.rowColours = {kBlue};
    step(stage, 40, 6);
    fail = true;
    view.rowColours = {kGreen};
    step(stage, 40, 6);
    ASSERT_EQ(server.sent.size(), 2u);
    EXPECT_EQ(view.rendered % 2, 0) << "the second frame was still rendered";
    EXPECT_EQ(server.sent[1].pixels, server.sent[0].pixels);
    EXPECT_GT(server.sent[1].timestamp, server.sent[0].timestamp);
    EXPECT_EQ(stage.counters().conversions, 1u);
  }
}

TEST_F(OutputStageTest, SessionCreationIsRetriedOnTheNextFrame) {
  bool fail = true;
  fw::OutputStageDependencies d;
  d.makeSession = [&](fw::ConversionPool* pool) {
    return fail ? nullptr : std::make_unique<fw::PixelTransferSession>(pool);
  };
  OutputStage stage(painted(d));
  step(stage, 16, 2);
  EXPECT_EQ(stage.vtPixelTransferSessionRef(), nullptr);
  ASSERT_EQ(server.sent.size(), 1u) << "the frame is still sent";
  for (std::size_t i = 0; i < server.sent[0].pixels.size(); i += 4) {
    const std::vector<std::uint8_t> group(server.sent[0].pixels.begin() + i,
                                          server.sent[0].pixels.begin() + i + 4);
    ASSERT_EQ(group, (std::vector<std::uint8_t>{128, 16, 128, 16}))
        << "black before any conversion, at " << i;
  }
  fail = false;
  step(stage, 16, 2);
  EXPECT_NE(stage.vtPixelTransferSessionRef(), nullptr);
  ASSERT_EQ(server.sent.size(), 2u);
  EXPECT_EQ(server.sent[1].pixels, expectedPixels(stage));
}

// CPU pixels that do not fit the frame's buffers are not converted: the frame then takes the GL
// road. Those that fit are, from their last row (the picture's top) upwards.
TEST_F(OutputStageTest, DirectRoadTakesOnlyPixelsThatFitTheBuffers) {
  // Two rows of 4 pixels, bottom row (blue) first, then the top row (red), 20 bytes apart.
  std::vector<std::uint8_t> memory(40, 0);
  for (int x = 0; x < 4; ++x) {
    memory[std::size_t(x) * 4 + 0] = 255;       // blue
    memory[20 + std::size_t(x) * 4 + 2] = 255;  // red
  }
  const struct {
    const char* what;
    std::optional<fw::FramePixels> pixels;
    bool converted;
  } cases[] = {
      {"fits", fw::FramePixels{memory.data(), 20, 4, 2}, true},
      {"no pixels", std::nullopt, false},
      {"no memory", fw::FramePixels{nullptr, 20, 4, 2}, false},
      {"another width", fw::FramePixels{memory.data(), 20, 3, 2}, false},
      {"another height", fw::FramePixels{memory.data(), 20, 4, 1}, false},
      {"stride shorter than a row", fw::FramePixels{memory.data(), 12, 4, 2}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OutputStage stage;
    stage.CreateFBO(*client, 4, 2);
    const std::vector<std::uint8_t> before(stage.fboYUVBuffer(),
                                           stage.fboYUVBuffer() + stage.fboYUVBufferSize());
    const fw::test::FakeFrameImage image(fw::FrameSize{4, 2}, c.pixels);
    EXPECT_EQ(stage.convertFramePixels(&image, false), c.converted);
    const std::vector<std::uint8_t> after(stage.fboYUVBuffer(),
                                          stage.fboYUVBuffer() + stage.fboYUVBufferSize());
    if (!c.converted) {
      EXPECT_EQ(after, before);
      continue;
    }
    // Top row red, bottom row blue.
    EXPECT_EQ(std::vector<std::uint8_t>(after.begin(), after.begin() + 4),
              (std::vector<std::uint8_t>{90, 82, 239, 82}));
    EXPECT_EQ(std::vector<std::uint8_t>(after.begin() + 8, after.begin() + 12),
              (std::vector<std::uint8_t>{239, 41, 110, 41}));
  }
  // Asked for the GL road, the stage converts no CPU pixels at all.
  OutputStage gl(fw::OutputStageDependencies{.road = fw::OutputRoad::GL});
  gl.CreateFBO(*client, 4, 2);
  const fw::test::FakeFrameImage image(fw::FrameSize{4, 2}, fw::FramePixels{memory.data(), 20, 4, 2});
  EXPECT_FALSE(gl.convertFramePixels(&image, false));
}

TEST(OutputRoadSetting, ComesFromTheEnvironment) {
  const struct {
    const char* value;  // null: unset
    fw::OutputRoad road;
    bool logged;
  } cases[] = {{nullptr, fw::OutputRoad::Direct, false},
               {"", fw::OutputRoad::Direct, false},
               {"direct", fw::OutputRoad::Direct, false},
               {"gl", fw::OutputRoad::GL, false},
               {"GPU", fw::OutputRoad::Direct, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      qputenv("FRAMEWELL_OUTPUT_ROAD", c.value);
    } else {
      qunsetenv("FRAMEWELL_OUTPUT_ROAD");
    }
    fw::test::LogCapture log;
    EXPECT_EQ(fw::outputRoadFromEnvironment(), c.road);
    EXPECT_EQ(log.count("FRAMEWELL_OUTPUT_ROAD=GPU"), c.logged ? 1 : 0) << log.text().toStdString();
  }
  qunsetenv("FRAMEWELL_OUTPUT_ROAD");
}

TEST_F(OutputStageTest, FramesTooLargeForThirtyTwoBitSizesGetNoBuffers) {
  OutputStage stage;
  stage.CreateFBO(*client, 70000, 70000);  // 19.6 GB of BGRA
  EXPECT_EQ(stage.fboRGBBufferSize(), 0u);
  EXPECT_EQ(stage.fboYUVBufferSize(), 0u);
  EXPECT_FALSE(stage.buffersReady());
  // A texture size that does not match the buffer is never sent past its end.
  stage.CreateFBO(*client, 8, 8);
  EXPECT_EQ(stage.framePixels(FrameSize{8, 8}), stage.fboYUVBuffer());
  EXPECT_EQ(stage.framePixels(FrameSize{8, 9}), nullptr);
  EXPECT_EQ(stage.framePixels(FrameSize{4294967304.0, 8}), nullptr);
  EXPECT_EQ(stage.framePixels(FrameSize{-1, 8}), nullptr);
}

}  // namespace
