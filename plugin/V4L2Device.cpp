/*
 * Carries the device calls of the V4L2 output to the Linux kernel and reads what it needs to know
 * about video nodes from /dev and sysfs. The one state kept between calls is an inotify descriptor
 * on /dev: the constructor sets it up, and each devicesChanged() call empties its queue.
 * Descriptors from open() belong to the caller, who hands them back to close().
 */
#include "plugin/V4L2Device.h"

#include "platform/foundation/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string_view>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fw {

namespace {

class SystemV4L2Device final : public V4L2Device {
 public:
  SystemV4L2Device() {
    // A new node appears in /dev (created by the kernel's devtmpfs), and udev then gives it its
    // group and mode: both are events here.
    watch_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    // Without a working watch the descriptor is dropped, so watchesDevices() answers false and
    // devicesChanged() reports nothing.
    if (watch_ &&
        ::inotify_add_watch(watch_.get(), "/dev", IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_TO) < 0)
      watch_.reset();
  }
  bool watchesDevices() override { return watch_.valid(); }
  bool devicesChanged() override {
    if (!watch_) return false;
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    // Reads until the non-blocking descriptor has no more, so one burst of events counts as one
    // change.
    for (;;) {
      const ssize_t n = ::read(watch_.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // An overflow event carries no name but means events were lost, so it counts as a change.
        if ((event->mask & IN_Q_OVERFLOW) != 0 ||
            (event->len > 0 && std::string_view(event->name).substr(0, 5) == "video"))
          changed = true;
        // len includes the padding after the name, so this lands on the next event's header.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return changed;
  }
  std::vector<std::string> listDevices() override {
    std::vector<std::pair<long, std::string>> found;
    if (DIR* dir = ::opendir("/dev")) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // A bare "video" would otherwise parse as number 0.
        if (name.rfind("video", 0) != 0 || name.size() == 5) continue;
        char* end = nullptr;
        const long number = std::strtol(name.c_str() + 5, &end, 10);
        if (*end != '\0') continue;
        found.emplace_back(number, "/dev/" + name);
      }
      ::closedir(dir);
    }
    // Sorted by number, video2 comes before video10; as text it would come after.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (auto& f : found) paths.push_back(std::move(f.second));
    return paths;
  }
  int open(const std::string& path, int flags) override { return ::open(path.c_str(), flags); }
  int ioctl(int fd, unsigned long request, void* arg) override {
    int result;
    // Only an interrupted call is repeated; EAGAIN and other errors reach the caller with errno
    // intact.
    do result = ::ioctl(fd, request, arg);
    while (result < 0 && errno == EINTR);
    return result;
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    ssize_t result;
    do result = ::write(fd, data, size);
    while (result < 0 && errno == EINTR);
    return result;
  }
  int close(int fd) override { return ::close(fd); }
  std::string cardName(const std::string& path) override {
    const std::size_t slash = path.rfind('/');
    // "/dev/video10" becomes "video10" here; an unreadable file leaves the name empty.
    std::ifstream file("/sys/class/video4linux/" + path.substr(slash == std::string::npos ? 0 : slash + 1) +
                       "/name");
    std::string name;
    std::getline(file, name);
    return name;
  }
  std::string moduleVersion() override {
    std::ifstream file("/sys/module/v4l2loopback/version");
    std::string version;
    std::getline(file, version);
    return version;
  }

 private:
  UniqueFd watch_;
};

}  // namespace

std::unique_ptr<V4L2Device> V4L2Device::system() { return std::make_unique<SystemV4L2Device>(); }

}  // namespace fw
