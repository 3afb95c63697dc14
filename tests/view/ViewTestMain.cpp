// main() for a view suite that runs at a fixed scale factor: a QApplication, except while the
// build lists the tests (there may be no display then).
#include <QApplication>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <memory>

namespace {

// The GL stack unloads its driver while the process exits, before the leak check runs; the
// driver's process-lifetime allocations then have no module name that a suppression could
// match. Keeping every loaded object mapped lets the suppressions for system libraries apply.
void keepLoadedObjectsMapped() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
          dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
        return 0;
      },
      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  // Device pixels per point; it has to be in place before the application object exists.
  qputenv("QT_SCALE_FACTOR", FRAMEWELL_VIEW_TEST_SCALE);
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<QApplication> app;
  if (!listing) app = std::make_unique<QApplication>(argc, argv);
  const int result = RUN_ALL_TESTS();
  keepLoadedObjectsMapped();
  return result;
}
