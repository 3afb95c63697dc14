// main() for suites that need a Qt application object: a QApplication (widgets, GL under Xvfb),
// or a QCoreApplication when built with FRAMEWELL_TEST_CORE_APPLICATION (event loops without a
// display). Listing the tests (what the build does to register them with ctest) must work where
// no display can be opened, so the application object is only made when tests run.
#if defined(FRAMEWELL_TEST_CORE_APPLICATION)
#include <QCoreApplication>
#else
#include "platform/gl/GLDriver.h"

#include <QApplication>
#endif

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
#if defined(FRAMEWELL_TEST_CORE_APPLICATION)
  QCoreApplication app(argc, argv);
#else
  fw::keepGLDriverLoaded();
  QApplication app(argc, argv);
#endif
  return RUN_ALL_TESTS();
}
