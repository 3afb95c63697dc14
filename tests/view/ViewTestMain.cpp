// main() for the view's GL suites: a QApplication, except while the build lists the tests
// (there may be no display then).
#include <QApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
#ifdef FRAMEWELL_VIEW_TEST_SCALE
  // Two device pixels per point; it has to be in place before the application object exists.
  qputenv("QT_SCALE_FACTOR", FRAMEWELL_VIEW_TEST_SCALE);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<QApplication> app;
  if (!listing) app = std::make_unique<QApplication>(argc, argv);
  return RUN_ALL_TESTS();
}
