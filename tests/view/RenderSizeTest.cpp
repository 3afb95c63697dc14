// renderSize on a display with two device pixels per point (this suite runs with a scale factor of 2).
#include "view/SimpleImageView.h"

#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

namespace fw {
namespace {

// Two device pixels per point, in place before main() makes the application object.
const bool kScaled = qputenv("QT_SCALE_FACTOR", "2");

TEST(ViewRenderSize, CountsDevicePixelsAtTwoPixelsPerPoint) {
  ASSERT_TRUE(kScaled);
  test::IsolatedEnvironment env;
  SimpleImageView view;
  ASSERT_EQ(view.widget()->devicePixelRatioF(), 2.0);
  view.widget()->resize(400, 300);
  EXPECT_EQ(view.renderSize(), (FrameSize{800, 600}));
  view.widget()->resize(401, 1);
  EXPECT_EQ(view.renderSize(), (FrameSize{802, 2}));
}

}  // namespace
}  // namespace fw
