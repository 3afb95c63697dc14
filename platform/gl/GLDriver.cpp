// Sanitizer builds: Mesa unloads its driver when the last display connection closes, before the
// leak check at exit; the driver's process-lifetime allocations then show up under "<unknown
// module>", which no suppression can name. Keeping the driver loaded lets the suppressions
// (tests/lsan.supp) name it.
#include "platform/gl/GLDriver.h"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#endif

namespace fw {

void keepGLDriverLoaded() {
#if defined(__SANITIZE_ADDRESS__)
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
#endif
}

}  // namespace fw
