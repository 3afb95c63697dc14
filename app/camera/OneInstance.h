#pragma once

#include "platform/instance/SingleInstance.h"

#include <optional>

namespace fw {

// At launch: takes `instance`'s lock, or, when another Framewell of this user runs, asks it to
// show its window, says so in one line on standard error and gives the exit status (0 when it
// answered). Nothing: this process is the one Framewell (or cannot tell, which the log says).
std::optional<int> handOverToRunningFramewell(SingleInstance& instance);

}  // namespace fw
