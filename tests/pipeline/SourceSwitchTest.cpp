// The frame pipeline with real frame clients of two framewell-publish processes: switching sources
// while frames flow keeps the size and the preview until the new source's first frame.
#include "pipeline/FramePipeline.h"

#include "pipeline/SharingSource.h"

#include "tests/support/TestSupport.h"

#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <thread>

namespace fw {
namespace {

using namespace std::chrono_literals;

// The preview and the window as a log; no frame server, so nothing is output.
class Recorder : public FramePreview, public CameraOutput {
 public:
  // Both strings are searched for later: a frame logs its texture size, while a null image, which
  // clears the preview, logs "image null".
  void setImage(std::shared_ptr<SyphonImage> image) override {
    log << (image ? QStringLiteral("image %1x%2")
                        .arg(image->textureSize().width)
                        .arg(image->textureSize().height)
                  : QStringLiteral("image null"));
  }
  void setNeedsDisplay(bool) override {}
  bool hasFrameServer() const override { return false; }
  void startFrameServer() override {}
  void stopFrameServer() override {}
  void outputFrame(const std::shared_ptr<GLContext>&, std::uint32_t, std::uint32_t,
                   const std::shared_ptr<SyphonImage>&, bool, FrameSize) override {}

  QStringList log;
};

// Looks the id up in the directory's current list and returns an empty description while it is not
// announced, so callers can poll with isEmpty().
ServerDescription published(const QString& id) {
  for (const ServerDescription& d : SyphonServerDirectory::sharedDirectory().servers()) {
    if (d.value(SyphonServerDescriptionUUIDKey).toString() == id) return d;
  }
  return {};
}

TEST(FramePipelineWithPublishers, SwitchingWhileFramesFlowKeepsSizeAndPreview) {
  test::IsolatedEnvironment env;
  std::shared_ptr<GLContext> context = GLContext::create();
  ASSERT_TRUE(context) << "no OpenGL 3.2 core context (run under xvfb-run)";
  const QStringList ids = {QStringLiteral("switch-a"), QStringLiteral("switch-b")};
  test::ChildProcess a(test::bin("framewell-publish"),
                       {"--id", ids[0], "--size", "1280x720", "--rate", "60"});
  test::ChildProcess b(test::bin("framewell-publish"),
                       {"--id", ids[1], "--size", "1280x720", "--rate", "60"});
  // Both ids must be listed before either is selected, since published() would otherwise hand the
  // pipeline an empty description without an identifier.
  ASSERT_TRUE(
      test::waitUntil([&] { return !published(ids[0]).isEmpty() && !published(ids[1]).isEmpty(); }, 10s))
      << a.standardError().toStdString() << b.standardError().toStdString();

  // Declared before the pipeline and so destroyed after it; the pipeline and the lambda below both
  // call into this object.
  Recorder owner;
  FramePipeline intake({.makeSource = frameSharingSources(frameSharingClients(context)),
                        .preview = owner,
                        .camera = owner,
                        .context = context});
  QObject::connect(&intake, &FramePipeline::frameSizeChanged, [&](FrameSize size) {
    owner.log << QStringLiteral("aspect %1x%2").arg(size.width).arg(size.height);
  });
  intake.setSelectedServerDescriptions(ServerDescriptionList{published(ids[0])});
  // Sets the baseline: a frame of the first source has given the size that the switches below have
  // to keep.
  ASSERT_TRUE(test::waitUntil([&] { return intake.frameWidth() == 1280; }, 10s));

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // A busy main thread: the playing source's reports queue up behind it, then the user switches.
    std::this_thread::sleep_for(200ms);
    // Cleared after the pause, so that entries from before the switch cannot satisfy or spoil the
    // checks below.
    owner.log.clear();
    // Both publishers send 1280x720, so a switch that keeps the size emits neither signal; a drop
    // to 0 and back would count two on each spy.
    QSignalSpy widths(&intake, &FramePipeline::frameWidthChanged);
    QSignalSpy heights(&intake, &FramePipeline::frameHeightChanged);
    // Round 1 selects ids[1] and round 2 selects ids[0], so the switch is tried in both
    // directions.
    intake.setSelectedServerDescriptions(ServerDescriptionList{published(ids[round % 2])});
    ASSERT_TRUE(test::waitUntil([&] { return owner.log.contains("image 1280x720"); }, 10s));
    EXPECT_FALSE(owner.log.contains("image null")) << owner.log.join(", ").toStdString();
    EXPECT_FALSE(owner.log.contains("aspect 0x0")) << owner.log.join(", ").toStdString();
    EXPECT_EQ(widths.count(), 0);
    EXPECT_EQ(heights.count(), 0);
    EXPECT_EQ(intake.frameWidth(), 1280u);
    EXPECT_EQ(intake.frameHeight(), 720u);
  }
  // Stops the source while both publishers and the context still exist, before the locals are
  // destroyed in reverse order.
  intake.stopSource();
}

}  // namespace
}  // namespace fw
