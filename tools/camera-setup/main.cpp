// framewell-camera-setup: loads the v4l2loopback module for the Framewell camera and, when
// asked, makes it load at every boot. Run as root through pkexec (the polkit action
// org.framewell.camera-setup), so it trusts nothing it is given: it takes exactly
//   framewell-camera-setup load --label LABEL [--persist]
// with LABEL 1 to 31 characters of A-Z a-z 0-9 space . _ + ( ) -, runs modprobe itself (no
// shell, a fixed path, a clean environment) and writes only files named for Framewell, never
// over a file that holds anything else.
//
// Exit status: 0 done; 2 bad arguments; 3 modprobe failed (its messages on standard error);
// 4 a file to write exists with other contents (left alone; the module is loaded); 5 a file
// could not be written; 6 the module is loaded already, with other devices.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

#ifdef FRAMEWELL_SETUP_TESTING
// The test build reads where to work from its environment; the installed one never does.
std::string fromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}
const std::string kRoot = fromEnvironment("FRAMEWELL_SETUP_ROOT", "");
const std::string kModprobe = fromEnvironment("FRAMEWELL_SETUP_MODPROBE", "/usr/sbin/modprobe");
#else
const std::string kRoot;
const std::string kModprobe = "/usr/sbin/modprobe";
#endif

constexpr int kBadArguments = 2;
constexpr int kModprobeFailed = 3;
constexpr int kFileTaken = 4;
constexpr int kWriteFailed = 5;
constexpr int kLoadedAlready = 6;

int usage(const char* why) {
  std::fprintf(stderr,
               "framewell-camera-setup: %s\nusage: framewell-camera-setup load --label LABEL [--persist]\n",
               why);
  return kBadArguments;
}

bool validLabel(std::string_view label) {
  if (label.empty() || label.size() > 31 || label.front() == ' ' || label.back() == ' ') return false;
  for (const char c : label) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string_view(" ._+()-").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// modprobe with the camera's options, found at its fixed path and given a clean environment.
int runModprobe(const std::string& label) {
  std::string modprobe = kModprobe;
  if (!exists(modprobe) && exists("/sbin/modprobe")) modprobe = "/sbin/modprobe";
  // The kernel reads a quoted value as one, spaces included.
  const std::string cardLabel = "card_label=\"" + label + "\"";
  std::vector<std::string> args = {modprobe,      "v4l2loopback",     "devices=1",
                                   "video_nr=10", "exclusive_caps=1", cardLabel};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char* env[] = {path, nullptr};
  pid_t pid = -1;
  if (const int error = posix_spawn(&pid, modprobe.c_str(), nullptr, nullptr, argv.data(), env); error != 0) {
    std::fprintf(stderr, "framewell-camera-setup: cannot run %s: %s\n", modprobe.c_str(),
                 std::strerror(error));
    return kModprobeFailed;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  return kModprobeFailed;
}

// Writes `text` to `path` unless a file is there: one with the same text is fine, any other is
// left alone. Never follows a symbolic link.
int writeNew(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    std::string existing;
    const int in = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in >= 0) {
      char buffer[4096];
      ssize_t n = 0;
      while ((n = read(in, buffer, sizeof buffer)) > 0 && existing.size() < 65536)
        existing.append(buffer, size_t(n));
      close(in);
    }
    if (existing == text) return 0;
    std::fprintf(stderr, "framewell-camera-setup: %s exists with other contents; it is left as it is\n",
                 path.c_str());
    return kFileTaken;
  }
  if (fd < 0) {
    std::fprintf(stderr, "framewell-camera-setup: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return kWriteFailed;
  }
  const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
  const bool closed = close(fd) == 0;
  if (!written || !closed) {
    std::fprintf(stderr, "framewell-camera-setup: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    unlink(path.c_str());
    return kWriteFailed;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty() || args[0] != "load") return usage("the only command is load");
  std::string label;
  bool persist = false;
  bool labelGiven = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--persist" && !persist) {
      persist = true;
    } else if (args[i] == "--label" && !labelGiven && i + 1 < args.size()) {
      label = std::string(args[++i]);
      labelGiven = true;
    } else {
      return usage("unexpected argument");
    }
  }
  if (!labelGiven) return usage("--label is missing");
  if (!validLabel(label))
    return usage(
        "the label must be 1 to 31 characters of A-Z a-z 0-9 space . _ + ( ) -, without spaces around it");

  if (exists(kRoot + "/sys/module/v4l2loopback")) {
    std::fprintf(stderr,
                 "framewell-camera-setup: v4l2loopback is loaded already, with other devices: unload it "
                 "(sudo modprobe -r v4l2loopback) and set up again\n");
    return kLoadedAlready;
  }
  if (const int loaded = runModprobe(label); loaded != 0) return loaded;
  std::printf("framewell-camera-setup: loaded v4l2loopback with card_label=\"%s\"\n", label.c_str());
  if (!persist) return 0;
  const std::string header = "# Written by Framewell's camera set-up: the Framewell camera device.\n";
  int result = writeNew(kRoot + "/etc/modules-load.d/framewell.conf", header + "v4l2loopback\n");
  const int options = writeNew(
      kRoot + "/etc/modprobe.d/framewell.conf",
      header + "options v4l2loopback devices=1 video_nr=10 exclusive_caps=1 card_label=\"" + label + "\"\n");
  if (result == 0) result = options;
  if (result == 0) std::printf("framewell-camera-setup: the device is loaded at every start\n");
  return result;
}
