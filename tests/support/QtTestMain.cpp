// main() for suites that need a QApplication (widgets, GL under Xvfb, event loops).
#include <QApplication>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// Mesa unloads its driver when the last display connection closes, before the leak check at
// exit: the driver's process-lifetime allocations then show up under "<unknown module>", which
// no suppression can name. Keeping the driver loaded lets tests/lsan.supp name it.
void keepMesaDriverLoaded() {
  std::string dirs = std::getenv("LIBGL_DRIVERS_PATH") ? std::getenv("LIBGL_DRIVERS_PATH") : "";
  dirs += ":/usr/lib/x86_64-linux-gnu/dri:/usr/lib/aarch64-linux-gnu/dri:/usr/lib64/dri:/usr/lib/dri";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    if (dlopen((dir + "/swrast_dri.so").c_str(), RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL)) return;
  }
}

}  // namespace
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Test discovery lists the tests at build time, where there may be no display to open.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
  keepMesaDriverLoaded();
#endif
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
