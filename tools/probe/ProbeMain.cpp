// framewell-probe: a camera client of the frame server for the command line. Registers with
// the server, prints one line per frame, can save frames as raw UYVY files, and registers again
// whenever the server goes away and another one takes its place.

#include "output/client/FrameProtocolClient.h"
#include "platform/foundation/Info.h"
#include "platform/ports/ServiceRegistry.h"

#include <QCoreApplication>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

void usage(FILE* out) {
  std::fprintf(out,
               "Usage: framewell-probe [--service NAME] [--save DIR] [--count N]\n"
               "\n"
               "Registers with the Framewell frame server and prints one line per frame received.\n"
               "\n"
               "  --service NAME  service to register with (default: the plug-in service name)\n"
               "  --save DIR      write each frame's pixels (UYVY, rows back to back) to\n"
               "                  DIR/frame-NNNNNN-WxH.uyvy; existing files are never overwritten\n"
               "  --count N       exit after N frames\n"
               "  --help          show this text\n");
}

bool saveFrame(const std::string& dir, unsigned long long index, const fw::ReceivedFrame& frame) {
  char name[96];
  std::snprintf(name, sizeof name, "/frame-%06llu-%llux%llu.uyvy", index,
                static_cast<unsigned long long>(frame.width), static_cast<unsigned long long>(frame.height));
  const std::string path = dir + name;
  FILE* f = std::fopen(path.c_str(), "wbx");
  if (!f) {
    std::fprintf(stderr, "framewell-probe: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(frame.pixels.data(), 1, frame.pixels.size(), f) == frame.pixels.size();
  const int writeErrno = errno;
  const bool closedOk = std::fclose(f) == 0;
  if (!written || !closedOk) {
    std::fprintf(stderr, "framewell-probe: cannot write %s: %s\n", path.c_str(),
                 std::strerror(written ? errno : writeErrno));
    std::remove(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string service;
  std::string saveDir;
  unsigned long long count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else if (arg == "--service" && hasValue) {
      service = argv[++i];
    } else if (arg == "--save" && hasValue) {
      saveDir = argv[++i];
    } else if (arg == "--count" && hasValue) {
      char* end = nullptr;
      errno = 0;
      count = std::strtoull(argv[++i], &end, 10);
      if (errno != 0 || *end != '\0' || argv[i][0] == '-' || count == 0) {
        std::fprintf(stderr, "framewell-probe: --count needs a positive number\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "framewell-probe: unknown or incomplete option %s\n", arg.c_str());
      usage(stderr);
      return 2;
    }
  }
  if (service.empty()) {
    // The information table is found beside the executable.
    QCoreApplication app(argc, argv);
    service = fw::Info::main().pluginServiceName().toStdString();
    if (service.empty()) {
      std::fprintf(stderr,
                   "framewell-probe: no plug-in service name in the information table; use --service\n");
      return 2;
    }
  }
  if (!fw::ports::isValidServiceName(service)) {
    std::fprintf(stderr, "framewell-probe: invalid service name \"%s\" (letters, digits, '.', '_' and '-')\n",
                 service.c_str());
    return 2;
  }
  while (!saveDir.empty() && saveDir.size() > 1 && saveDir.back() == '/') saveDir.pop_back();

  unsigned long long frames = 0;
  bool waitingShown = false;
  while (true) {
    fw::Expected<std::unique_ptr<fw::FrameProtocolClient>> opened = fw::FrameProtocolClient::open(service);
    if (!opened) {
      if (!waitingShown) {
        std::printf("waiting for %s (%s)\n", service.c_str(), opened.error().message.c_str());
        std::fflush(stdout);
        waitingShown = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    waitingShown = false;
    const std::unique_ptr<fw::FrameProtocolClient>& client = *opened;
    std::printf("registered with %s\n", service.c_str());
    std::fflush(stdout);
    bool connected = true;
    while (connected) {
      const auto event = client->next(std::chrono::seconds(1));
      switch (event.kind) {
        case fw::FrameProtocolClient::EventKind::Timeout:
          break;
        case fw::FrameProtocolClient::EventKind::Frame: {
          const fw::ReceivedFrame& f = *event.frame;
          ++frames;
          std::printf("frame %llu: %g x %g, timestamp %" PRIu64 ", rate %" PRIu32 "/%" PRIu32 ", %zu bytes\n",
                      frames, f.width, f.height, f.timestamp, f.fpsNumerator, f.fpsDenominator,
                      f.pixels.size());
          std::fflush(stdout);
          if (!saveDir.empty() && !saveFrame(saveDir, frames, f)) return 1;
          if (count != 0 && frames >= count) return 0;
          break;
        }
        case fw::FrameProtocolClient::EventKind::Disconnect:
          // The server is stopping; it closes the connection when it goes. Registering before
          // that would only reach the old server again.
          std::printf("server disconnected\n");
          std::fflush(stdout);
          break;
        case fw::FrameProtocolClient::EventKind::Closed:
          std::printf("connection closed: %s\n", event.error.c_str());
          std::fflush(stdout);
          connected = false;
          break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}
