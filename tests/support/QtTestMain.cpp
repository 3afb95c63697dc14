// main() for suites that need a QApplication (widgets, GL under Xvfb, event loops).
#include "tests/support/SanitizerGL.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Test discovery lists the tests at build time, where there may be no display to open.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  fw::test::keepGLDriverLoaded();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
