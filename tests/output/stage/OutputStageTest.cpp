// The output target and the output stage on real GL (Mesa under Xvfb): target and buffers, their
// reuse and rebuild, the conversion of what the render read back, and what is handed to the
// frame server.

#include "output/stage/OutputStage.h"

#include "output/stage/CameraRoad.h"
#include "platform/video/Convert.h"
#include "tests/support/FakeFrames.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace {

using fw::FrameSize;
using fw::OutputResource;
using fw::OutputStage;
using fw::OutputTarget;

struct Colour {
  float r, g, b;
};
constexpr Colour kRed{1, 0, 0}, kBlue{0, 0, 1}, kGreen{0, 1, 0}, kWhite{1, 1, 1};

// The colour attachment of `framebuffer` in the current context: its texture and size.
struct Attachment {
  GLuint texture = 0;
  GLint width = 0, height = 0;
};
Attachment attachmentOf(GLuint framebuffer) {
  auto* f = fw::GLContext::current()->functions();
  Attachment a;
  GLint texture = 0;
  f->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  f->glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                           GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &texture);
  f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  a.texture = GLuint(texture);
  f->glBindTexture(GL_TEXTURE_2D, a.texture);
  f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &a.width);
  f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &a.height);
  f->glBindTexture(GL_TEXTURE_2D, 0);
  return a;
}

// Stands in for the output render: paints the target with GL (row y of the read-back in
// rowColours[y % n], column 0 in leftColour), reads it back the way the render does, and keeps
// where it was asked to render and what it read back.
struct PaintingRender : fw::OutputRender {
  std::vector<Colour> rowColours{kBlue};
  Colour leftColour = kRed;
  int prepared = 0;
  int rendered = 0;
  GLuint framebuffer = 0;
  const std::uint8_t* pixels = nullptr;
  std::uint32_t rowBytes = 0;
  int width = 0, height = 0;

  void prepareOpenGL(const std::shared_ptr<fw::GLContext>&) override { ++prepared; }
  void RenderCurrentImageIntoFBO(const fw::SyphonImage*, bool, GLuint target, void* pixelData,
                                 std::uint32_t size, std::uint32_t pixelDataRowBytes) override {
    ++rendered;
    framebuffer = target;
    pixels = static_cast<const std::uint8_t*>(pixelData);
    rowBytes = pixelDataRowBytes;
    auto* f = fw::GLContext::current()->functions();
    const Attachment a = attachmentOf(target);
    width = a.width;
    height = a.height;
    f->glBindFramebuffer(GL_FRAMEBUFFER, target);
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
    std::memset(pixelData, 0, size);
    f->glPixelStorei(GL_PACK_ROW_LENGTH, GLint(pixelDataRowBytes / 4));
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    f->glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixelData);
    f->glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

  // The bytes the clients should get for the last render: the read-back converted with the
  // plain converter, each row cut to width x 2 bytes, rows back to back.
  std::vector<std::uint8_t> expectedPixels() const {
    const int stride = ((width + 1) / 2) * 4;
    std::vector<std::uint8_t> strided(std::size_t(stride) * height), packed;
    EXPECT_TRUE(fw::convertBGRAToUYVY(pixels, int(rowBytes), strided.data(), stride, width, height));
    for (int y = 0; y < height; ++y) {
      packed.insert(packed.end(), strided.begin() + y * stride, strided.begin() + y * stride + width * 2);
    }
    return packed;
  }
};

// Keeps what the frame server was handed, as the server's contract allows: the pixel bytes
// are only valid during the call, so they are copied here.
struct RecordingServer {
  struct Sent {
    // Kept only to compare addresses with the stage's buffer. The bytes behind it change with the
    // next frame, so contents are checked through the copy.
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
  }

  // No frame image with CPU pixels: every frame takes the GL road, painted by `view`.
  void step(OutputStage& stage, std::uint32_t w, std::uint32_t h) {
    stage.outputFrame(context, w, h, nullptr, false, FrameSize{double(w), double(h)}, server.send());
  }
  // The test's render; what is made is counted in `made`, and the 2vuy buffer's address is kept
  // as the wrapper sees it.
  fw::OutputStageDependencies painted(fw::OutputStageDependencies d = {}) {
    d.render = renderer;
    d.made = [this](OutputResource r) { ++made[r]; };
    auto wrap = d.wrap ? d.wrap : fw::PixelBuffer::createWithBytes;
    d.wrap = [this, wrap](std::size_t w, std::size_t h, fw::PixelFormat format, void* base,
                          std::size_t rowBytes) {
      if (format == fw::kPixelFormat_422YpCbCr8) yuvBuffer = static_cast<const unsigned char*>(base);
      return wrap(w, h, format, base, rowBytes);
    };
    return d;
  }

  fw::test::IsolatedEnvironment environment;
  std::shared_ptr<fw::GLContext> context;
  std::shared_ptr<PaintingRender> renderer = std::make_shared<PaintingRender>();
  PaintingRender& view = *renderer;
  RecordingServer server;
  std::map<OutputResource, int> made;
  const unsigned char* yuvBuffer = nullptr;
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
    OutputTarget target;
    fw::GLContext::setCurrent(other);
    target.CreateFBO(context, c.w, c.h);
    EXPECT_TRUE(other->isCurrent()) << "the context current before is current again";
    EXPECT_EQ(target.fboContext(), context);
    EXPECT_EQ(target.fboRGBBufferRowBytes(), c.rgbRowBytes);
    EXPECT_EQ(target.fboRGBBufferSize(), c.rgbRowBytes * c.h);
    EXPECT_EQ(target.fboYUVBufferRowBytes(), c.yuvRowBytes);
    EXPECT_EQ(target.fboYUVBufferSize(), c.yuvRowBytes * c.h);
    EXPECT_TRUE(target.buffersReady());
    EXPECT_EQ(target.fboWidth(), c.w);
    EXPECT_EQ(target.fboHeight(), c.h);

    fw::ScopedContext scope(context);
    auto* f = context->functions();
    f->glBindFramebuffer(GL_FRAMEBUFFER, target.fbo());
    EXPECT_EQ(f->glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const Attachment a = attachmentOf(target.fbo());
    EXPECT_EQ(a.width, GLint(c.w));
    EXPECT_EQ(a.height, GLint(c.h));
  }
  fw::GLContext::setCurrent(nullptr);
  OutputTarget target;
  target.CreateFBO(context, 8, 8);
  EXPECT_EQ(QOpenGLContext::currentContext(), nullptr) << "nothing current before, nothing after";
}

TEST_F(OutputStageTest, SameSizeReusesEverythingAnotherSizeRemakesTargetAndBuffersOnly) {
  OutputStage stage(painted());
  step(stage, 64, 32);
  EXPECT_EQ(made[OutputResource::Target], 1);
  EXPECT_EQ(made[OutputResource::Buffer], 2);
  EXPECT_EQ(made[OutputResource::Session], 1);
  const GLuint fbo = view.framebuffer;
  const std::uint8_t* const rgb = view.pixels;

  step(stage, 64, 32);
  EXPECT_EQ(made[OutputResource::Target], 1);
  EXPECT_EQ(made[OutputResource::Buffer], 2);
  EXPECT_EQ(made[OutputResource::Session], 1);
  EXPECT_EQ(made[OutputResource::Conversion], 2);
  EXPECT_EQ(view.framebuffer, fbo);
  EXPECT_EQ(view.pixels, rgb);

  step(stage, 48, 16);
  EXPECT_EQ(made[OutputResource::Target], 2);
  EXPECT_EQ(made[OutputResource::Buffer], 4);
  EXPECT_EQ(made[OutputResource::Session], 1) << "the session outlives every target";
  EXPECT_EQ(view.width, 48);
  EXPECT_EQ(view.rowBytes, 192u);
  ASSERT_EQ(server.sent.size(), 3u);
  EXPECT_EQ(server.sent[2].pixels, view.expectedPixels());

  // Another context with the same size also rebuilds.
  auto other = fw::GLContext::create();
  ASSERT_TRUE(other);
  stage.outputFrame(other, 48, 16, nullptr, false, FrameSize{48, 16}, server.send());
  EXPECT_EQ(made[OutputResource::Target], 3);
}

TEST_F(OutputStageTest, DisposeReleasesEverythingOnceAndKeepsSizeAndSession) {
  OutputTarget target;
  target.CreateFBO(context, 32, 8);
  const GLuint fbo = target.fbo();
  ASSERT_NE(fbo, 0u);
  GLuint texture = 0;
  {
    fw::ScopedContext scope(context);
    texture = attachmentOf(fbo).texture;
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    target.DisposeFBO();
    EXPECT_FALSE(target.fboContext());
    EXPECT_EQ(target.fbo(), 0u);
    EXPECT_EQ(target.fboRGBBuffer(), nullptr);
    EXPECT_EQ(target.fboYUVBuffer(), nullptr);
    EXPECT_EQ(target.fboRGBBufferSize() + target.fboRGBBufferRowBytes(), 0u);
    EXPECT_EQ(target.fboYUVBufferSize() + target.fboYUVBufferRowBytes(), 0u);
    EXPECT_EQ(target.fboWidth(), 32u);
    EXPECT_EQ(target.fboHeight(), 8u);
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);
  }
  {
    fw::ScopedContext scope(context);
    EXPECT_FALSE(context->functions()->glIsFramebuffer(fbo));
    EXPECT_FALSE(context->functions()->glIsTexture(texture));
  }

  // The stage's disposal keeps the session: the next frame makes a target and buffers only.
  OutputStage stage(painted());
  step(stage, 32, 8);
  stage.DisposeFBO();
  step(stage, 32, 8);
  EXPECT_EQ(made[OutputResource::Target], 2);
  EXPECT_EQ(made[OutputResource::Session], 1);
  EXPECT_EQ(made[OutputResource::Conversion], 2);
}

TEST_F(OutputStageTest, NothingRunsWithoutAServerAndNothingIsSentForAnEmptyFrame) {
  {
    fw::CameraRoad idle(painted());
    idle.outputFrame(context, 64, 64, nullptr, false, FrameSize{64, 64});
    EXPECT_EQ(view.prepared, 0);
    EXPECT_EQ(made[OutputResource::Target], 0) << "no target without a frame server";
  }

  struct Case {
    std::uint32_t w, h;
  };
  for (const Case c : {Case{0, 10}, Case{10, 0}, Case{0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    OutputTarget target;
    target.CreateFBO(context, c.w, c.h);
    EXPECT_NE(target.fbo(), 0u) << "an empty target is made";
    EXPECT_EQ(target.fboRGBBufferSize(), 0u);
    EXPECT_EQ(target.fboYUVBufferSize(), 0u);
    EXPECT_FALSE(target.buffersReady());
    OutputStage stage(painted());
    step(stage, c.w, c.h);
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
    EXPECT_EQ(s.frame, yuvBuffer) << "sent straight from the 2vuy buffer";
    EXPECT_EQ(s.size.width, 64.0);
    EXPECT_EQ(s.size.height, 4.0);
    EXPECT_EQ(s.numerator, 30000u);
    EXPECT_EQ(s.denominator, 1000u);
    EXPECT_EQ(s.pixels, view.expectedPixels());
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
    const std::vector<std::uint8_t> want = view.expectedPixels();
    ASSERT_EQ(want.size(), std::size_t(width) * 10 * 2);
    EXPECT_EQ(server.sent[0].pixels, want);
    EXPECT_EQ(server.sent[0].frame, yuvBuffer);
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
    made.clear();
    OutputStage stage(painted(d));
    server.sent.clear();
    view.rowColours = {kBlue};
    step(stage, 40, 6);
    fail = true;
    view.rowColours = {kGreen};
    const int renders = view.rendered;
    step(stage, 40, 6);
    ASSERT_EQ(server.sent.size(), 2u);
    EXPECT_EQ(view.rendered, renders + 1) << "the second frame was still rendered";
    EXPECT_EQ(server.sent[1].pixels, server.sent[0].pixels);
    EXPECT_GT(server.sent[1].timestamp, server.sent[0].timestamp);
    EXPECT_EQ(made[OutputResource::Conversion], 1);
  }
}

// Pixels that a client is still being sent (held through the stage's keeper, as the camera road
// hands them to the frame server) stay as they were while later frames are converted: those go
// to another buffer. A frame whose conversion fails meanwhile sends the pixels sent last again.
// Buffers nobody holds any more are used again, so steady frames make none.
TEST_F(OutputStageTest, PixelsStillBeingSentStayUnchangedWhileLaterFramesAreWritten) {
  bool fail = false;
  fw::OutputStageDependencies d;
  d.wrap = [&](std::size_t w, std::size_t h, fw::PixelFormat format, void* base,
               std::size_t rowBytes) -> fw::Expected<fw::PixelBuffer> {
    if (fail && format == fw::kPixelFormat_422YpCbCr8) return fw::Error{"wrapping refused"};
    return fw::PixelBuffer::createWithBytes(w, h, format, base, rowBytes);
  };
  OutputStage stage(painted(d));
  std::vector<std::shared_ptr<const void>> held;
  const fw::FrameSend record = server.send();
  const auto step = [&] {
    stage.outputFrame(context, 40, 6, nullptr, false, FrameSize{40, 6},
                      [&](const unsigned char* frame, FrameSize size, std::uint64_t timestamp,
                          std::uint32_t numerator, std::uint32_t denominator) {
                        held.push_back(stage.framePixelsKeeper());
                        record(frame, size, timestamp, numerator, denominator);
                      });
  };
  const auto bytesAt = [](const unsigned char* frame, std::size_t length) {
    return std::vector<std::uint8_t>(frame, frame + length);
  };
  view.rowColours = {kBlue};
  step();
  view.rowColours = {kGreen};
  step();
  ASSERT_EQ(server.sent.size(), 2u);
  ASSERT_NE(server.sent[0].pixels, server.sent[1].pixels);
  EXPECT_NE(server.sent[1].frame, server.sent[0].frame);
  EXPECT_EQ(bytesAt(server.sent[0].frame, server.sent[0].pixels.size()), server.sent[0].pixels);

  fail = true;
  view.rowColours = {kWhite};
  step();
  ASSERT_EQ(server.sent.size(), 3u);
  EXPECT_EQ(server.sent[2].pixels, server.sent[1].pixels);
  EXPECT_EQ(bytesAt(server.sent[0].frame, server.sent[0].pixels.size()), server.sent[0].pixels);

  fail = false;
  const int buffers = made[OutputResource::Buffer];
  for (int i = 0; i < 10; ++i) {
    held.clear();
    view.rowColours = {i % 2 ? kBlue : kGreen};
    step();
    EXPECT_EQ(server.sent.back().pixels, view.expectedPixels());
  }
  EXPECT_EQ(made[OutputResource::Buffer], buffers);
}

TEST_F(OutputStageTest, SessionCreationIsRetriedOnTheNextFrame) {
  bool fail = true;
  fw::OutputStageDependencies d;
  d.makeSession = [&](fw::ConversionPool* pool) {
    return fail ? nullptr : std::make_unique<fw::PixelTransferSession>(pool);
  };
  OutputStage stage(painted(d));
  step(stage, 16, 2);
  EXPECT_EQ(made[OutputResource::Session], 0);
  ASSERT_EQ(server.sent.size(), 1u) << "the frame is still sent";
  for (std::size_t i = 0; i < server.sent[0].pixels.size(); i += 4) {
    const std::vector<std::uint8_t> group(server.sent[0].pixels.begin() + i,
                                          server.sent[0].pixels.begin() + i + 4);
    ASSERT_EQ(group, (std::vector<std::uint8_t>{128, 16, 128, 16}))
        << "black before any conversion, at " << i;
  }
  fail = false;
  step(stage, 16, 2);
  EXPECT_EQ(made[OutputResource::Session], 1);
  ASSERT_EQ(server.sent.size(), 2u);
  EXPECT_EQ(server.sent[1].pixels, view.expectedPixels());
}

// CPU pixels that do not fit the frame's buffers are not converted: the frame then takes the GL
// road. Those that fit are, from the picture's top row on, in either row order.
TEST_F(OutputStageTest, DirectRoadTakesOnlyPixelsThatFitTheBuffers) {
  // Two rows of 4 pixels, 20 bytes apart: blue first in memory, then red.
  std::vector<std::uint8_t> memory(40, 0);
  for (int x = 0; x < 4; ++x) {
    memory[std::size_t(x) * 4 + 0] = 255;       // blue
    memory[20 + std::size_t(x) * 4 + 2] = 255;  // red
  }
  const std::vector<std::uint8_t> redPair = {90, 82, 239, 82}, bluePair = {239, 41, 110, 41};
  const struct {
    const char* what;
    std::optional<fw::FramePixels> pixels;
    bool converted;
    bool redOnTop;
  } cases[] = {
      {"fits, bottom row first", fw::FramePixels{memory.data(), 20, 4, 2}, true, true},
      {"fits, top row first", fw::FramePixels{memory.data(), 20, 4, 2, true}, true, false},
      {"no pixels", std::nullopt, false, false},
      {"no memory", fw::FramePixels{nullptr, 20, 4, 2}, false, false},
      {"another width", fw::FramePixels{memory.data(), 20, 3, 2}, false, false},
      {"another height", fw::FramePixels{memory.data(), 20, 4, 1}, false, false},
      {"stride shorter than a row", fw::FramePixels{memory.data(), 12, 4, 2}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OutputStage stage(painted());
    server.sent.clear();
    const int renders = view.rendered;
    const fw::test::FakeFrameImage image(fw::FrameSize{4, 2}, c.pixels);
    stage.outputFrame(context, 4, 2, &image, false, FrameSize{4, 2}, server.send());
    ASSERT_EQ(server.sent.size(), 1u);
    const std::vector<std::uint8_t>& sent = server.sent[0].pixels;
    if (!c.converted) {
      EXPECT_EQ(view.rendered, renders + 1) << "taken by the GL road";
      EXPECT_EQ(sent, view.expectedPixels());
      continue;
    }
    EXPECT_EQ(view.rendered, renders) << "converted where it lies";
    EXPECT_EQ(std::vector<std::uint8_t>(sent.begin(), sent.begin() + 4), c.redOnTop ? redPair : bluePair);
    EXPECT_EQ(std::vector<std::uint8_t>(sent.begin() + 8, sent.begin() + 12),
              c.redOnTop ? bluePair : redPair);
  }
  // Asked for the GL road, the stage converts no CPU pixels at all.
  OutputStage gl(painted(fw::OutputStageDependencies{.road = fw::OutputRoad::GL}));
  const int renders = view.rendered;
  const fw::test::FakeFrameImage image(fw::FrameSize{4, 2}, fw::FramePixels{memory.data(), 20, 4, 2});
  gl.outputFrame(context, 4, 2, &image, false, FrameSize{4, 2}, server.send());
  EXPECT_EQ(view.rendered, renders + 1);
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
    // A new capture for each case, started before the call, so a message from one case is not
    // counted in the next.
    fw::test::LogCapture log;
    EXPECT_EQ(fw::outputRoadFromEnvironment(), c.road);
    EXPECT_EQ(log.count("FRAMEWELL_OUTPUT_ROAD=GPU"), c.logged ? 1 : 0) << log.text().toStdString();
  }
  // The variable belongs to the whole process and would otherwise reach the tests that run after
  // this one.
  qunsetenv("FRAMEWELL_OUTPUT_ROAD");
}

TEST_F(OutputStageTest, FramesTooLargeForThirtyTwoBitSizesGetNoBuffers) {
  OutputTarget target;
  target.CreateFBO(context, 70000, 70000);  // 19.6 GB of BGRA
  EXPECT_EQ(target.fboRGBBufferSize(), 0u);
  EXPECT_EQ(target.fboYUVBufferSize(), 0u);
  EXPECT_FALSE(target.buffersReady());
  // A texture size that does not match the buffer is never sent past its end.
  target.CreateFBO(context, 8, 8);
  EXPECT_EQ(target.framePixels(FrameSize{8, 8}), target.fboYUVBuffer());
  EXPECT_EQ(target.framePixels(FrameSize{8, 9}), nullptr);
  EXPECT_EQ(target.framePixels(FrameSize{4294967304.0, 8}), nullptr);
  EXPECT_EQ(target.framePixels(FrameSize{-1, 8}), nullptr);
}

}  // namespace
