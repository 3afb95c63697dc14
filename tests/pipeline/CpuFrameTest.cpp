// Frames of a source without GL textures (CPU BGRA, either row order, padded rows) through the
// pipeline on real GL: the preview gets a texture holding the picture, and both output roads
// send the same bytes for it.

#include "output/stage/OutputStage.h"
#include "pipeline/FramePipeline.h"
#include "platform/video/Convert.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <vector>

namespace fw {
namespace {

// The colour of picture pixel (x, y), y from the top: every pixel distinct.
std::uint32_t picture(int x, int y) {
  return 0xFF000000u | std::uint32_t(x * 40) << 16 | std::uint32_t(y * 50) << 8 | 0x20u;
}

// A CPU frame: width x height pixels, rows `stride` bytes apart in the given order.
class CpuImage : public SyphonImage {
 public:
  CpuImage(int width, int height, std::size_t stride, bool topRowFirst)
      : width_(width),
        height_(height),
        stride_(stride),
        topRowFirst_(topRowFirst),
        bytes_(stride * height, 0xEE) {
    for (int row = 0; row < height; ++row) {
      const int y = topRowFirst ? row : height - 1 - row;
      for (int x = 0; x < width; ++x) {
        const std::uint32_t p = picture(x, y);
        std::memcpy(bytes_.data() + std::size_t(row) * stride + std::size_t(x) * 4, &p, 4);
      }
    }
  }
  GLuint textureName() const override { return 0; }
  FrameSize textureSize() const override { return {double(width_), double(height_)}; }
  std::optional<FramePixels> cpuPixels() const override {
    return FramePixels{bytes_.data(), stride_, std::uint32_t(width_), std::uint32_t(height_), topRowFirst_};
  }

 private:
  int width_, height_;
  std::size_t stride_;
  bool topRowFirst_;
  std::vector<std::uint8_t> bytes_;
};

class CpuSource : public FrameSource {
 public:
  std::shared_ptr<SyphonImage> newFrameImage() override { return next; }
  void stop() override {}
  std::shared_ptr<GLContext> context() const override { return nullptr; }
  // A frame reported as a source's own thread reports it, and the unit of work it queues.
  void frame(std::shared_ptr<SyphonImage> image) {
    next = std::move(image);
    handler(self.lock());
    QCoreApplication::processEvents();
  }
  std::shared_ptr<SyphonImage> next;
  NewFrameHandler handler;
  std::weak_ptr<CpuSource> self;
};

// A factory that hands out `source`, reporting through the pipeline's handler.
FrameSourceFactory only(const std::shared_ptr<CpuSource>& source) {
  source->self = source;
  return [source](const auto&, FrameSource::NewFrameHandler handler) {
    source->handler = std::move(handler);
    return source;
  };
}

// The preview keeps what it is given; the camera runs a real output stage on the road asked for
// and keeps what it would send.
struct Consumers : FramePreview, CameraOutput {
  explicit Consumers(OutputRoad road) : stage(OutputStageDependencies{.road = road}) {}
  void setImage(std::shared_ptr<SyphonImage> i) override { image = std::move(i); }
  void setNeedsDisplay(bool) override {}
  bool hasFrameServer() const override { return true; }
  void startFrameServer() override {}
  void stopFrameServer() override {}
  void outputFrame(const std::shared_ptr<GLContext>& context, std::uint32_t w, std::uint32_t h,
                   const std::shared_ptr<SyphonImage>& frame, bool mirror, FrameSize size) override {
    stage.outputFrame(
        context, w, h, frame.get(), mirror, size,
        [this](const unsigned char* pixels, FrameSize s, std::uint64_t, std::uint32_t, std::uint32_t) {
          sent.assign(pixels, pixels + std::size_t(s.width) * std::size_t(s.height) * 2);
        });
  }
  OutputStage stage;
  std::shared_ptr<SyphonImage> image;
  std::vector<std::uint8_t> sent;
};

TEST(CpuFrames, PreviewTextureAndBothRoadsShowThePicture) {
  test::IsolatedEnvironment env;
  std::shared_ptr<GLContext> context = GLContext::create();
  ASSERT_TRUE(context) << "no OpenGL 3.2 core context (run under xvfb-run)";
  constexpr int kWidth = 6, kHeight = 4;
  // The expected 2vuy: the picture top row first, converted by the plain converter.
  std::vector<std::uint32_t> top(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) top[std::size_t(y) * kWidth + x] = picture(x, y);
  std::vector<std::uint8_t> want(kWidth * kHeight * 2);
  ASSERT_TRUE(convertBGRAToUYVY(reinterpret_cast<const std::uint8_t*>(top.data()), kWidth * 4, want.data(),
                                kWidth * 2, kWidth, kHeight));

  const struct {
    const char* what;
    std::size_t stride;
    bool topRowFirst;
  } cases[] = {{"bottom first", kWidth * 4, false},
               {"bottom first, padded", kWidth * 4 + 8, false},
               {"top first", kWidth * 4, true},
               {"top first, odd padding", kWidth * 4 + 3, true}};
  for (const auto& c : cases) {
    for (const OutputRoad road : {OutputRoad::Direct, OutputRoad::GL}) {
      SCOPED_TRACE(testing::Message() << c.what << (road == OutputRoad::GL ? ", GL road" : ", direct road"));
      Consumers consumers(road);
      auto source = std::make_shared<CpuSource>();
      FramePipeline pipeline(
          {.makeSource = only(source), .preview = consumers, .camera = consumers, .context = context});
      pipeline.setSelectedServerDescriptions(
          ServerDescriptionList{{{SyphonServerDescriptionUUIDKey, "cpu"}}});
      source->frame(std::make_shared<CpuImage>(kWidth, kHeight, c.stride, c.topRowFirst));
      EXPECT_EQ(pipeline.frameWidth(), std::uint64_t(kWidth));
      EXPECT_EQ(consumers.sent, want);

      // The preview's texture: texel row 0 the picture's bottom row.
      ASSERT_TRUE(consumers.image);
      const GLuint texture = consumers.image->textureName();
      ASSERT_NE(texture, 0u);
      ScopedContext current(context);
      QOpenGLFunctions_3_2_Core* f = context->functions();
      std::vector<std::uint32_t> texels(kWidth * kHeight);
      f->glBindTexture(GL_TEXTURE_RECTANGLE, texture);
      f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
      f->glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, texels.data());
      f->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
      for (int row = 0; row < kHeight; ++row)
        for (int x = 0; x < kWidth; ++x)
          ASSERT_EQ(texels[std::size_t(row) * kWidth + x], picture(x, kHeight - 1 - row)) << x << "," << row;
    }
  }
}

// Pixels that cannot make a texture give none, and a line in the log; nothing crashes.
TEST(CpuFrames, UnusablePixelsGiveNoTexture) {
  test::IsolatedEnvironment env;
  std::shared_ptr<GLContext> context = GLContext::create();
  ASSERT_TRUE(context) << "no OpenGL 3.2 core context (run under xvfb-run)";
  Consumers consumers(OutputRoad::GL);
  auto source = std::make_shared<CpuSource>();
  FramePipeline pipeline(
      {.makeSource = only(source), .preview = consumers, .camera = consumers, .context = context});
  pipeline.setSelectedServerDescriptions(ServerDescriptionList{{{SyphonServerDescriptionUUIDKey, "cpu"}}});
  struct Overlapping : CpuImage {
    Overlapping() : CpuImage(4, 2, 16, true) {}
    std::optional<FramePixels> cpuPixels() const override {
      auto p = CpuImage::cpuPixels();
      p->stride = 8;
      return p;
    }
  };
  test::LogCapture log;
  // Once in the log for the source, however many such frames it sends.
  for (int i = 0; i < 3; ++i) {
    source->frame(std::make_shared<Overlapping>());
    ASSERT_TRUE(consumers.image);
    EXPECT_EQ(consumers.image->textureName(), 0u);
  }
  EXPECT_EQ(log.count("cannot be shown: its rows overlap"), 1) << log.text().toStdString();
}

}  // namespace
}  // namespace fw
