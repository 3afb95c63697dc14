#pragma once

// The seam between the V4L2 output and the kernel: every device call goes through it, so that
// the output can be given another device (one that records the exact calls and bytes).

#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fw {

class V4L2Device {
 public:
  virtual ~V4L2Device() = default;
  // The video device nodes (/dev/video*), in numeric order.
  virtual std::vector<std::string> listDevices() = 0;
  // These behave as the system calls of the same names: -1 and errno on failure.
  virtual int open(const std::string& path, int flags) = 0;
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual ssize_t write(int fd, const void* data, std::size_t size) = 0;
  virtual int close(int fd) = 0;
  // The loaded v4l2loopback module's version ("0.12.7"), empty when unknown.
  virtual std::string moduleVersion() { return {}; }
  // The card name the kernel shows for the video node at `path` without opening it (sysfs);
  // empty when unknown.
  virtual std::string cardName(const std::string& /*path*/) { return {}; }
  // Whether devicesChanged() tells of new devices; callers that need to know look again now
  // and then otherwise.
  virtual bool watchesDevices() { return false; }
  // True when a video node was added, removed or had its owner or mode changed since the last
  // call (the first call starts watching). Never blocks.
  virtual bool devicesChanged() { return false; }

  // The real kernel interface.
  static std::unique_ptr<V4L2Device> system();
};

}  // namespace fw
