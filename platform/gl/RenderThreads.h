#pragma once

// How many threads Mesa's software renderer (llvmpipe) draws with.

namespace fw {

// The most threads llvmpipe gets when the user has not said: the preview is a small picture, and
// each of its draws wakes every render thread, one per CPU by default.
inline constexpr int kSoftwareRenderThreads = 4;

// Sets LP_NUM_THREADS to the CPUs this process may run on (its affinity mask), at most
// kSoftwareRenderThreads, unless the environment has it already. Only llvmpipe reads the
// variable: a hardware driver draws as before. Call before the first GL context is made (Mesa
// reads it when it loads), on the main thread before other threads start.
void boundSoftwareRenderThreads();

}  // namespace fw
