#include "app/camera/OneInstance.h"

#include "platform/foundation/SystemLog.h"

#include <QFileInfo>

#include <cstdio>
#include <string>

namespace fw {

std::optional<int> handOverToRunningFramewell(SingleInstance& instance, const QString& videoFile) {
  const Expected<SingleInstance::Role> role = instance.claim();
  if (!role) {
    systemLog(QString::fromStdString("Framewell: cannot tell whether Framewell runs already: " +
                                     role.error().message));
    return std::nullopt;
  }
  if (*role == SingleInstance::Role::First) return std::nullopt;
  // The first may still be starting; it answers once its event loop runs.
  // The running one has another working folder: it gets the file by its absolute path.
  const QString file = videoFile.isEmpty() ? QString() : QFileInfo(videoFile).absoluteFilePath();
  const Status asked = file.isEmpty() ? instance.askFirstToShow(std::chrono::seconds(10))
                                      : instance.askFirstToOpen(file, std::chrono::seconds(10));
  const std::string line = !asked           ? "Framewell runs already, but " + asked.error().message + "\n"
                           : file.isEmpty() ? std::string("Framewell runs already; its window is shown\n")
                                            : "Framewell runs already; it plays " + file.toStdString() + "\n";
  std::fputs(line.c_str(), stderr);
  return asked ? 0 : 1;
}

}  // namespace fw
