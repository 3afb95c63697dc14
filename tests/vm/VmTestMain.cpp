// main() for the virtual machine's tests: the frame-sharing client that reads a published source
// back needs a Qt event loop, but no display, so a QCoreApplication. Listing the tests (what the
// build does to register them) needs none.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<QCoreApplication> app;
  if (!::testing::GTEST_FLAG(list_tests)) app = std::make_unique<QCoreApplication>(argc, argv);
  return RUN_ALL_TESTS();
}
