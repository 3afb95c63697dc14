/*
 * Decides at launch whether this process carries on: an empty result means go on, a number is the
 * exit status to leave with.
 */
#include "app/camera/OneInstance.h"

#include "platform/foundation/SystemLog.h"

#include <cstdio>
#include <string>

namespace fw {

std::optional<int> handOverToRunningFramewell(SingleInstance& instance) {
  const Expected<SingleInstance::Role> role = instance.claim();
  if (!role) {
    // A failed claim is treated like being the first, so trouble with the lock does not keep
    // Framewell from starting.
    systemLog(QString::fromStdString("Framewell: cannot tell whether Framewell runs already: " +
                                     role.error().message));
    return std::nullopt;
  }
  if (*role == SingleInstance::Role::First) return std::nullopt;
  // The first may still be starting; it answers once its event loop runs.
  const Status asked = instance.askFirstToShow(std::chrono::seconds(10));
  const std::string line = asked ? "Framewell runs already; its window is shown\n"
                                 : "Framewell runs already, but " + asked.error().message + "\n";
  std::fputs(line.c_str(), stderr);
  return asked ? 0 : 1;
}

}  // namespace fw
