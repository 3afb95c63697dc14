#pragma once

namespace fw::test {

// In sanitizer builds, loads Mesa's driver for good (see SanitizerGL.cpp); elsewhere nothing.
void keepGLDriverLoaded();

}  // namespace fw::test
