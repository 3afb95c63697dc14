#include "sources/screencast/ScreenCastSource.h"

#include "tests/sources/FrameCollector.h"
#include "tests/sources/PrivateDesktop.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fw {
namespace {

using namespace std::chrono_literals;
using Backend = test::ScreenCastPortals::Backend;

constexpr unsigned kBackground = 0x3366CC;

// A headless sway showing kBackground on its 640 x 480 output, PipeWire, and the ScreenCast
// portal with `backend`, all private to the test.
class ScreenCast : public ::testing::Test {
 protected:
  void start(Backend backend) {
    bus_.emplace(env_);
    if (!bus_->ready()) GTEST_SKIP() << bus_->whyNot().toStdString();
    sway_.emplace(640, 480, "#3366CC");
    if (!sway_->ready()) GTEST_SKIP() << sway_->whyNot().toStdString();
    pipewire_.emplace(env_);
    if (!pipewire_->ready()) GTEST_SKIP() << pipewire_->whyNot().toStdString();
    portals_.emplace(env_, *sway_, backend);
    if (!portals_->ready()) GTEST_SKIP() << portals_->whyNot().toStdString();
  }

  // Starts a screen source and waits (running this thread's event loop, where the portal
  // answers) for a picture in the background's colour or a problem.
  std::shared_ptr<const VideoFrame> share(std::unique_ptr<VideoSource>& source, test::FrameCollector& frames,
                                          ScreenCastSettings settings) {
    source = makeScreenCastSource(std::move(settings), frames.handlers());
    EXPECT_TRUE(source->start());
    std::shared_ptr<const VideoFrame> frame;
    test::waitUntil(
        [&] {
          frame = frames.last();
          return (frame &&
                  test::near(test::rgbAt(*frame, frame->width / 2, frame->height / 2), kBackground, 2)) ||
                 !frames.problems().empty();
        },
        60s);
    return frame;
  }

  // The picture is the screen's, in its colour, corner to corner.
  static void expectScreen(const VideoFrame& frame) {
    EXPECT_EQ(frame.width, 640);
    EXPECT_EQ(frame.height, 480);
    for (const auto& [x, y] : {std::pair{0, 0}, {639, 479}, {320, 240}})
      EXPECT_TRUE(test::near(test::rgbAt(frame, x, y), kBackground, 2))
          << std::hex << test::rgbAt(frame, x, y);
  }

  test::IsolatedEnvironment env_;
  std::optional<test::PrivateBus> bus_;
  std::optional<test::HeadlessSway> sway_;
  std::optional<test::PrivatePipeWire> pipewire_;
  std::optional<test::ScreenCastPortals> portals_;
};

TEST_F(ScreenCast, TheWlrootsPortalSharesTheScreenInItsColourOrItsRefusalIsOneSentence) {
  start(Backend::Wlr);
  if (IsSkipped()) return;
  test::FrameCollector frames;
  std::unique_ptr<VideoSource> source;
  const auto frame = share(source, frames, {});
  // xdg-desktop-portal-wlr 0.7 starts no stream unless the compositor offers DMA-BUF screen
  // copies, which sway's software renderer never does: then the portal either refuses Start or,
  // when its screencopy attempt fails after Start answered, ends the session. Which of the two
  // comes first is the portal's timing; either must reach the window as its one sentence.
  if (portals_->log().contains("unable to receive a valid format from wlr_screencopy")) {
    EXPECT_THAT(frames.problems(), ::testing::AnyOf("The desktop refused to share the screen or a window.",
                                                    "The desktop ended the screen-sharing session."));
    EXPECT_EQ(frames.count(), 0u);
    GTEST_SKIP() << "xdg-desktop-portal-wlr shares nothing without a GPU render node (it wants DMA-BUF); "
                    "its refusal was checked, the picture is checked behind the stand-in backend";
  }
  ASSERT_EQ(frames.problems(), "") << portals_->log().toStdString();
  ASSERT_TRUE(frame);
  expectScreen(*frame);
}

TEST_F(ScreenCast, ThePortalSharesTheScreenKeepsTheChoiceAndStopsWhenAsked) {
  start(Backend::StandIn);
  if (IsSkipped()) return;
  test::FrameCollector frames;
  QString sharedName, token;
  int shared = 0;
  ScreenCastSettings settings;
  settings.shared = [&](const QString& name, const QString& restoreToken) {
    ++shared;
    sharedName = name;
    token = restoreToken;
  };
  std::unique_ptr<VideoSource> source;
  const auto frame = share(source, frames, settings);
  ASSERT_EQ(frames.problems(), "") << portals_->log().toStdString();
  ASSERT_TRUE(frame) << portals_->log().toStdString() << pipewire_->graph().toStdString();
  expectScreen(*frame);
  EXPECT_EQ(shared, 1);
  EXPECT_EQ(sharedName, "Screen");
  // The portal keeps the backend's choice and hands out a token of its own for it.
  EXPECT_EQ(token.size(), 36) << token.toStdString();

  // Stopping closes the session: the portal drops the stream, no frame follows.
  source->stop();
  const std::uint64_t count = frames.count();
  test::waitUntil([] { return false; }, 300ms);
  EXPECT_EQ(frames.count(), count);

  // The next request carries the token; the backend sees the choice it gave out.
  test::FrameCollector again;
  settings.request.restoreToken = token;
  std::unique_ptr<VideoSource> second;
  const auto next = share(second, again, settings);
  ASSERT_TRUE(next) << again.problems();
  expectScreen(*next);
  EXPECT_TRUE(portals_->log().contains("restore data \"framewell-test HEADLESS-1\""))
      << portals_->log().toStdString();
}

TEST_F(ScreenCast, ADesktopWithoutTheScreenCastPortalIsOneSentence) {
  bus_.emplace(env_);
  if (!bus_->ready()) GTEST_SKIP() << bus_->whyNot().toStdString();
  // The bus may start xdg-desktop-portal itself; without a backend for this desktop it has no
  // ScreenCast interface.
  test::FrameCollector frames;
  auto source = makeScreenCastSource({}, frames.handlers());
  ASSERT_TRUE(source->start());
  ASSERT_TRUE(test::waitUntil([&] { return !frames.problems().empty(); }, 60s));
  EXPECT_EQ(frames.problems(), screenCastUnavailableSentence().toStdString());
  EXPECT_EQ(frames.count(), 0u);
}

}  // namespace
}  // namespace fw
