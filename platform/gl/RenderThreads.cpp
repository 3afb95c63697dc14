/*
 * Caps the software renderer's thread count through an environment variable.
 */
#include "platform/gl/RenderThreads.h"

#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

namespace fw {

void boundSoftwareRenderThreads() {
  if (getenv("LP_NUM_THREADS") != nullptr) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpus = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : kSoftwareRenderThreads;
  // 16 usable CPUs give 4, 2 give 2; a failed query gives 4.
  setenv("LP_NUM_THREADS", std::to_string(std::clamp(cpus, 1, kSoftwareRenderThreads)).c_str(), 0);
}

}  // namespace fw
