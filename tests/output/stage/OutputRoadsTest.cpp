// Both output roads on real frames: random pictures published through the frame-sharing layer
// (a publisher and a frame client in this process, real shared memory), converted straight from
// the frame's slot (the direct road) and rendered, read back and converted on Mesa (the GL road).
// The two give the same bytes, and those are the published picture as packed 2vuy, top row first,
// mirrored on request.

#include "output/server/VirtCamServer.h"
#include "output/stage/OutputStage.h"
#include "platform/sharing/Publisher.h"
#include "platform/video/Convert.h"
#include "tests/support/FakeFrames.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <vector>

namespace fw {
namespace {

using namespace std::chrono_literals;

// Keeps a copy of what each frame carried.
struct RecordingServer {
  struct Sent {
    std::vector<std::uint8_t> pixels;
    FrameSize size;
    std::uint64_t timestamp;
    std::uint32_t numerator, denominator;
  };
  std::vector<Sent> sent;
  FrameSend send() {
    return [this](const unsigned char* frame, FrameSize size, std::uint64_t timestamp,
                  std::uint32_t numerator, std::uint32_t denominator) {
      const std::size_t length = std::size_t(size.width) * std::size_t(size.height) * 2;
      sent.push_back(
          {std::vector<std::uint8_t>(frame, frame + length), size, timestamp, numerator, denominator});
    };
  }
};

// The real render object, counting the output renders the step asks of it.
struct CountingRender : OutputRender {
  int renders = 0;
  void RenderCurrentImageIntoFBO(const SyphonImage* image, bool mirror, GLuint framebuffer, void* pixels,
                                 std::uint32_t size, std::uint32_t rowBytes) override {
    ++renders;
    OutputRender::RenderCurrentImageIntoFBO(image, mirror, framebuffer, pixels, size, rowBytes);
  }
};

// Packed 2vuy of a top-first BGRA picture, mirrored on request, written without the code under
// test: the mirror by hand, the conversion by the plain converter, each row cut to width x 2
// bytes as the frame message carries it.
std::vector<std::uint8_t> expected2vuy(const std::vector<std::uint8_t>& bgra, int width, int height,
                                       bool mirror) {
  std::vector<std::uint8_t> source = bgra;
  if (mirror) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::copy_n(&bgra[(std::size_t(y) * width + x) * 4], 4,
                    &source[(std::size_t(y) * width + (width - 1 - x)) * 4]);
      }
    }
  }
  const int row = ((width + 1) / 2) * 4;
  std::vector<std::uint8_t> converted(std::size_t(row) * height), packed;
  EXPECT_TRUE(convertBGRAToUYVY(source.data(), width * 4, converted.data(), row, width, height));
  for (int y = 0; y < height; ++y) {
    packed.insert(packed.end(), converted.begin() + y * row, converted.begin() + y * row + width * 2);
  }
  return packed;
}

class OutputRoads : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(context) << "no OpenGL 3.2 core context (run under xvfb-run)"; }

  test::IsolatedEnvironment environment;
  std::shared_ptr<GLContext> context = GLContext::create();
};

TEST_F(OutputRoads, GiveIdenticalBytesForRandomPicturesMirroredAndNot) {
  Expected<std::unique_ptr<sharing::Publisher>> created =
      sharing::Publisher::create({"Roads", "test", "output-roads", 3, {}});
  ASSERT_TRUE(created) << created.error().message;
  std::unique_ptr<sharing::Publisher> publisher = std::move(*created);
  std::atomic<int> reports{0};
  std::shared_ptr<SyphonClient> client = SyphonClient::create(
      ServerDescription{{SyphonServerDescriptionUUIDKey, QStringLiteral("output-roads")}}, context, nullptr,
      [&](const std::shared_ptr<SyphonClient>&) { ++reports; });
  ASSERT_TRUE(client);

  struct Size {
    int width, height;
  };
  // Odd and even widths and heights, widths with and without row padding in the output buffers,
  // one pixel, and a full HD frame.
  const Size sizes[] = {{1, 1}, {2, 1}, {7, 3}, {33, 7}, {64, 32}, {100, 6}, {1001, 10}, {1920, 1080}};
  std::mt19937 random(15);
  OutputStage direct(OutputStageDependencies{.road = OutputRoad::Direct});
  OutputStage rendered(OutputStageDependencies{.road = OutputRoad::GL});
  for (const Size s : sizes) {
    SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
    std::vector<std::uint8_t> picture(std::size_t(s.width) * s.height * 4);
    for (auto& byte : picture) byte = std::uint8_t(random());

    // Published until the client hands out a frame of this size.
    const FrameSize size{double(s.width), double(s.height)};
    std::shared_ptr<SyphonImage> image;
    ASSERT_TRUE(test::waitUntil(
        [&] {
          publisher->publishFrame(picture.data(), std::size_t(s.width) * 4, std::uint32_t(s.width),
                                  std::uint32_t(s.height), 0);
          publisher->service(5);
          if (reports == 0) return false;
          image = client->newFrameImage();
          return image && image->textureSize() == size;
        },
        10s));
    ASSERT_TRUE(image->cpuPixels()) << "the frame client hands out CPU pixels";

    for (const bool mirror : {false, true}) {
      SCOPED_TRACE(mirror ? "mirrored" : "not mirrored");
      RecordingServer toDirect, toRendered;
      direct.outputFrame(context, std::uint32_t(s.width), std::uint32_t(s.height), image.get(), mirror, size,
                         toDirect.send());
      rendered.outputFrame(context, std::uint32_t(s.width), std::uint32_t(s.height), image.get(), mirror,
                           size, toRendered.send());
      ASSERT_EQ(toDirect.sent.size(), 1u);
      ASSERT_EQ(toRendered.sent.size(), 1u);
      const RecordingServer::Sent& a = toDirect.sent[0];
      const RecordingServer::Sent& b = toRendered.sent[0];
      EXPECT_TRUE(a.pixels == b.pixels) << "the roads differ";
      EXPECT_TRUE(a.pixels == expected2vuy(picture, s.width, s.height, mirror))
          << "not the published picture";
      EXPECT_EQ(a.size.width, b.size.width);
      EXPECT_EQ(a.size.height, b.size.height);
      EXPECT_EQ(a.size.width, double(s.width));
      EXPECT_EQ(a.size.height, double(s.height));
      EXPECT_EQ(a.numerator, b.numerator);
      EXPECT_EQ(a.denominator, b.denominator);
      EXPECT_LT(a.timestamp, b.timestamp) << "both read the host clock at the send";
    }
  }
  client->stop();
}

// A frame image without CPU pixels (a texture of its own only) still goes out: by the GL road,
// whatever the stage was asked for.
TEST_F(OutputRoads, AFrameWithoutCPUPixelsTakesTheGLRoad) {
  auto image = std::make_shared<test::FakeFrameImage>(context, 2, 2, [](int, int) { return 0xFFFFFFFFu; });
  auto counting = std::make_shared<CountingRender>();
  OutputStage stage(OutputStageDependencies{.road = OutputRoad::Direct, .render = counting});
  RecordingServer server;
  stage.outputFrame(context, 2, 2, image.get(), false, FrameSize{2, 2}, server.send());
  EXPECT_EQ(counting->renders, 1);
  ASSERT_EQ(server.sent.size(), 1u);
  EXPECT_EQ(server.sent[0].pixels, (std::vector<std::uint8_t>{128, 235, 128, 235, 128, 235, 128, 235}));
}

}  // namespace
}  // namespace fw
