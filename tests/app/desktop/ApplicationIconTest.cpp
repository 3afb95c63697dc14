#include "app/desktop/ApplicationIcon.h"

#include "tests/support/TestSupport.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace fw {
namespace {

TEST(DesktopIcon, FallsBackToTheIconFilesBesideTheResources) {
  test::IsolatedEnvironment env;  // a private HOME: no icon theme of the user's
  if (QIcon::hasThemeIcon(kApplicationId)) GTEST_SKIP() << "the icon is installed in the system's theme";
  const QIcon icon = applicationIcon();
  ASSERT_FALSE(icon.isNull());
  const QPixmap pixmap = icon.pixmap(48, 48);
  ASSERT_FALSE(pixmap.isNull());
  EXPECT_EQ(pixmap.size(), QSize(48, 48));
  // Not a blank picture: the tile is blue.
  const QColor centre = pixmap.toImage().pixelColor(24, 8);
  EXPECT_GT(centre.blue(), centre.red());

  installApplicationIcon();
  EXPECT_FALSE(QApplication::windowIcon().isNull());
}

}  // namespace
}  // namespace fw
