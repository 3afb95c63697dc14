/*
 * Carries out device calls on the real kernel, finding video nodes in /dev and the loopback
 * module's version in sysfs. It keeps no state, so descriptors belong to the caller. ioctl() and
 * write() start again when a signal interrupts them, so callers do not see EINTR from either.
 */
#include "plugin/V4L2Device.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fw {

namespace {

class SystemV4L2Device final : public V4L2Device {
 public:
  std::vector<std::string> listDevices() override {
    std::vector<std::pair<long, std::string>> found;
    if (DIR* dir = ::opendir("/dev")) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("video", 0) != 0 || name.size() == 5) continue;
        char* end = nullptr;
        const long number = std::strtol(name.c_str() + 5, &end, 10);
        // The rest of the name must be a number: video10 gives 10, while video1a stops at the a
        // and is skipped.
        if (*end != '\0') continue;
        found.emplace_back(number, "/dev/" + name);
      }
      ::closedir(dir);
    }
    // Pairs sort by number first, so video2 comes before video10.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (auto& f : found) paths.push_back(std::move(f.second));
    return paths;
  }
  int open(const std::string& path, int flags) override { return ::open(path.c_str(), flags); }
  int ioctl(int fd, unsigned long request, void* arg) override {
    int result;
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
  std::string moduleVersion() override {
    std::ifstream file("/sys/module/v4l2loopback/version");
    std::string version;
    // A file that cannot be read leaves the version empty.
    std::getline(file, version);
    return version;
  }
};

}  // namespace

std::unique_ptr<V4L2Device> V4L2Device::system() { return std::make_unique<SystemV4L2Device>(); }

}  // namespace fw
