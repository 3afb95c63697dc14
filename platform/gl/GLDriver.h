#pragma once

namespace fw {

// Sanitizer builds: loads Mesa's software driver for the life of the process (see GLDriver.cpp).
// Elsewhere it does nothing. Call once at the start of main(), before any GL or display work.
void keepGLDriverLoaded();

}  // namespace fw
