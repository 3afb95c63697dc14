// The view and the output render with frames from a real publisher process: what the render
// reads back and what the preview shows are the published picture, the right way up.
#include "view/SimpleImageView.h"

#include "output/stage/OutputRender.h"

#include "tests/support/TestSupport.h"
#include "tests/support/TestTarget.h"
#include "tools/publish/Patterns.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

using namespace std::chrono_literals;

namespace fw {
namespace {

// One received image feeds both checks: the render's read-back is compared at each pixel and
// padding byte, with and without mirroring, and the preview at its four corners. The client is
// created on the view's own context, so the image, the render and the preview all work in that one
// context.
TEST(ViewFrames, PublishedPictureComesBackTopRowFirstAndMirroredOnRequest) {
  test::IsolatedEnvironment env;
  constexpr std::uint32_t kWidth = 33, kHeight = 7;  // an odd width: the rows get padding
  test::ChildProcess publisher(
      QStringLiteral(FRAMEWELL_BIN_DIR "/framewell-publish"),
      {"--id", "view-frames", "--size", "33x7", "--pattern", "quadrants", "--rate", "60"});
  double now = 0.0;
  SimpleImageViewDependencies dependencies;
  // The clock reads this local by reference, so the view's time stands still until the test moves
  // it.
  dependencies.clock = [&] { return now; };
  SimpleImageView view(nullptr, dependencies);
  std::shared_ptr<GLContext> context = view.openGLContext();
  ASSERT_TRUE(context);
  // Connect once the directory lists the server.
  const QString id = QStringLiteral("view-frames");
  ASSERT_TRUE(test::waitUntil(
      [&] {
        for (const ServerDescription& d : SyphonServerDirectory::sharedDirectory().servers()) {
          if (d.value(SyphonServerDescriptionUUIDKey).toString() == id) return true;
        }
        return false;
      },
      5s))
      << "publisher running: " << publisher.running() << " out: " << publisher.standardOutput().toStdString()
      << " err: " << publisher.standardError().toStdString();
  std::atomic<int> reports{0};
  std::shared_ptr<SyphonClient> client =
      SyphonClient::create(ServerDescription{{SyphonServerDescriptionUUIDKey, id}}, context, nullptr,
                           [&](const std::shared_ptr<SyphonClient>&) { ++reports; });
  ASSERT_TRUE(client);
  std::shared_ptr<SyphonImage> image;
  // The short circuit asks for an image only after the handler has reported, and the assignment
  // inside the condition keeps the image that ended the wait.
  ASSERT_TRUE(
      test::waitUntil([&] { return reports > 0 && (image = client->newFrameImage()) != nullptr; }, 5s));
  ASSERT_EQ(image->textureSize(), (FrameSize{kWidth, kHeight}));
  view.setImage(image);

  // Rows are rounded up to a multiple of 16 bytes: 33 x 4 = 132 becomes 144, which leaves 12 bytes
  // of padding per row and 1008 bytes for 7 rows.
  const std::uint32_t rowBytes = (kWidth * 4 + 15) & ~15u;
  const std::uint32_t size = rowBytes * kHeight;
  ASSERT_TRUE(context->makeCurrent());
  test::TestTarget target(context, kWidth, kHeight);
  OutputRender render;
  for (const bool mirror : {false, true}) {
    SCOPED_TRACE(mirror ? "mirrored" : "normal");
    // The non-zero fill makes bytes that the render never writes show up, the padding included,
    // which must come back as 0.
    std::vector<std::uint8_t> pixels(size, 0xAB);
    render.prepareOpenGL(context);
    render.RenderCurrentImageIntoFBO(image.get(), mirror, target.framebuffer(), pixels.data(), size,
                                     rowBytes);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        std::uint32_t got = 0;
        std::memcpy(&got, pixels.data() + y * rowBytes + x * 4, 4);
        // Only the column is reversed: mirrored, x = 0 expects source column 32, while row y stays
        // the same.
        const std::uint32_t want =
            0xFF000000u | publish::patternPixel(publish::Pattern::Quadrants, {}, kWidth, kHeight, 0,
                                                mirror ? kWidth - 1 - x : x, y);
        ASSERT_EQ(got, want) << x << "," << y;
      }
      for (std::uint32_t b = kWidth * 4; b < rowBytes; ++b) ASSERT_EQ(pixels[y * rowBytes + b], 0) << y;
    }
  }

  // The preview at twice the size, past the splash: the picture's top row at the top, unmirrored.
  now += 2.0;
  // The step reads the moved clock and ends the splash, which would otherwise be drawn over the
  // picture.
  view.splashFadeStep();
  view.widget()->resize(2 * kWidth, 2 * kHeight);
  test::TestTarget preview(context, 2 * kWidth, 2 * kHeight);
  // The preview is drawn into whichever framebuffer is bound, so the target is bound first.
  context->functions()->glBindFramebuffer(GL_FRAMEBUFFER, preview.framebuffer());
  view.drawPreview();
  const auto at = [&](std::uint32_t x, std::uint32_t y) {
    return 0xFF000000u | publish::patternPixel(publish::Pattern::Quadrants, {}, kWidth, kHeight, 0, x, y);
  };
  // GL counts rows from the bottom, so row 13 of the 14 holds the picture's row 0. Both sides are
  // exactly doubled, so the picture reaches every corner without bars.
  EXPECT_EQ(preview.pixel(0, 2 * kHeight - 1), at(0, 0));
  EXPECT_EQ(preview.pixel(2 * kWidth - 1, 2 * kHeight - 1), at(kWidth - 1, 0));
  EXPECT_EQ(preview.pixel(0, 0), at(0, kHeight - 1));
  EXPECT_EQ(preview.pixel(2 * kWidth - 1, 0), at(kWidth - 1, kHeight - 1));

  // The handler refers to the local counter, so the client stops while that still exists.
  client->stop();
}

}  // namespace
}  // namespace fw
