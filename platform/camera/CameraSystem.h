#pragma once

// What the system says about cameras and the camera program, read from the kernel's files:
// the video devices and their labels, whether the loopback module is installed for a kernel,
// and which programs of this user run. Every call reads the files anew; nothing is cached.
// Any thread; the folders are parameters so that another tree can stand in for the real one.

#include <QString>

#include <vector>

namespace fw {

struct VideoDevice {
  QString path;    // "/dev/video10"
  QString label;   // the card label ("name" in sysfs), trimmed
  QString format;  // v4l2loopback's current format ("YUYV:1280x720@30"); empty when unset or unknown
  friend bool operator==(const VideoDevice&, const VideoDevice&) = default;
};

// The devices listed in `classFolder` (normally /sys/class/video4linux), by number.
std::vector<VideoDevice> videoDevices(const QString& classFolder = QStringLiteral("/sys/class/video4linux"));

// Where the module `module` ("v4l2loopback") is installed, from each kernel's modules.dep
// under `modulesFolder` (normally /lib/modules).
struct ModuleInstallation {
  bool forRunningKernel = false;  // listed for `release`
  bool forOtherKernel = false;    // listed for some other kernel only
};
ModuleInstallation moduleInstallation(const QString& module, const QString& release,
                                      const QString& modulesFolder = QStringLiteral("/lib/modules"));

// The running kernel's release (uname -r).
QString kernelRelease();

// Whether this process may open `path` for reading and writing.
bool canReadAndWrite(const QString& path);

// The process ids of this user's processes whose program file is named `programName` and that
// run in this process's session: the same XDG_RUNTIME_DIR (both unset counts as the same), where
// a camera meets its frame server and PipeWire. This process is excluded.
std::vector<qint64> runningProgramsNamed(const QString& programName);

}  // namespace fw
