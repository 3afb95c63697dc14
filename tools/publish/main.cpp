// framewell-publish: publishes a test picture as a frame-sharing server until it is stopped.

#include "platform/sharing/Protocol.h"
#include "platform/sharing/Publisher.h"
#include "tools/publish/Patterns.h"

#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t quitRequested = 0;

void onQuitSignal(int) { quitRequested = 1; }

const char* kUsage =
    "Usage: framewell-publish [options]\n"
    "Publishes a test picture to frame-sharing clients such as Framewell.\n"
    "\n"
    "  --name TEXT          server name (default \"Test Pattern\")\n"
    "  --app-name TEXT      application name (default \"framewell-publish\")\n"
    "  --id TOKEN           server id (default: a random one)\n"
    "  --size WxH           frame size in pixels (default 1280x720)\n"
    "  --rate FPS           frames per second, 0.1 to 1000 (default 30)\n"
    "  --frames N           stop after N frames; 0 runs until stopped (default 0)\n"
    "  --pattern NAME       solid, left-column, bars, moving or quadrants (default bars)\n"
    "  --color RRGGBB       colour of solid, and of all but the left column (default 0000FF)\n"
    "  --left-color RRGGBB  colour of the left column (default FF0000)\n"
    "  --help               show this text\n"
    "\n"
    "Stops on SIGINT or SIGTERM and withdraws the server.\n";

std::uint64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::uint64_t(ts.tv_sec) * 1000000000ull + std::uint64_t(ts.tv_nsec);
}

int fail(const std::string& message) {
  std::fprintf(stderr, "framewell-publish: %s\n", message.c_str());
  std::fprintf(stderr, "Try --help.\n");
  return 2;
}

bool parseSize(const std::string& text, std::uint32_t* width, std::uint32_t* height) {
  char* end = nullptr;
  const unsigned long w = std::strtoul(text.c_str(), &end, 10);
  if (end == text.c_str() || (*end != 'x' && *end != 'X')) return false;
  const char* rest = end + 1;
  const unsigned long h = std::strtoul(rest, &end, 10);
  if (end == rest || *end != '\0') return false;
  if (w == 0 || h == 0 || w > fw::sharing::kMaxDimension || h > fw::sharing::kMaxDimension) return false;
  *width = std::uint32_t(w);
  *height = std::uint32_t(h);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  fw::sharing::PublisherOptions options;
  options.name = "Test Pattern";
  options.appName = "framewell-publish";
  std::uint32_t width = 1280, height = 720;
  double rate = 30.0;
  unsigned long long frames = 0;
  fw::publish::Pattern pattern = fw::publish::Pattern::Bars;
  fw::publish::PatternColors colors;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) return fail("missing value or unknown option: " + arg);
    const std::string value = argv[++i];
    if (arg == "--name") {
      options.name = value;
    } else if (arg == "--app-name") {
      options.appName = value;
    } else if (arg == "--id") {
      options.id = value;
    } else if (arg == "--size") {
      if (!parseSize(value, &width, &height)) return fail("bad size: " + value);
    } else if (arg == "--rate") {
      char* end = nullptr;
      rate = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end != '\0' || !(rate >= 0.1 && rate <= 1000.0))
        return fail("bad rate: " + value);
    } else if (arg == "--frames") {
      char* end = nullptr;
      frames = std::strtoull(value.c_str(), &end, 10);
      if (end == value.c_str() || *end != '\0' || value[0] == '-') return fail("bad frame count: " + value);
    } else if (arg == "--pattern") {
      const auto p = fw::publish::patternByName(value);
      if (!p) return fail("unknown pattern: " + value);
      pattern = *p;
    } else if (arg == "--color" || arg == "--left-color") {
      const auto c = fw::publish::parseColor(value);
      if (!c) return fail("bad colour: " + value);
      (arg == "--color" ? colors.color : colors.leftColor) = *c;
    } else {
      return fail("unknown option: " + arg);
    }
  }

  // No SA_RESTART: a signal must interrupt the wait between frames.
  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // The library says what happened to readers; the lines are this program's to word.
  options.log = [](const std::string& line) {
    std::fprintf(stderr, "framewell-publish: %s\n", line.c_str());
  };
  fw::Expected<std::unique_ptr<fw::sharing::Publisher>> created = fw::sharing::Publisher::create(options);
  if (!created) {
    std::fprintf(stderr, "framewell-publish: %s\n", created.error().message.c_str());
    return 1;
  }
  std::unique_ptr<fw::sharing::Publisher> publisher = std::move(*created);
  std::printf("framewell-publish: publishing \"%s\" of \"%s\" as %s at %ux%u, %g frames/s\n",
              options.name.c_str(), options.appName.c_str(), publisher->id().c_str(), width, height, rate);
  std::fflush(stdout);

  std::vector<std::uint8_t> pixels;
  const bool still = pattern != fw::publish::Pattern::Moving;
  if (still) fw::publish::renderPattern(pattern, colors, width, height, 0, pixels);
  const double periodNs = 1e9 / rate;
  const std::uint64_t start = monotonicNs();
  for (unsigned long long n = 0; !quitRequested && (frames == 0 || n < frames); ++n) {
    const std::uint64_t due = start + std::uint64_t(double(n) * periodNs);
    for (std::uint64_t now = monotonicNs(); now < due && !quitRequested; now = monotonicNs()) {
      publisher->service(int((due - now + 999999) / 1000000));
    }
    if (quitRequested) break;
    if (!still) fw::publish::renderPattern(pattern, colors, width, height, n, pixels);
    publisher->publishFrame(pixels.data(), std::size_t(width) * 4, width, height, monotonicNs());
    publisher->service(0);
  }
  publisher.reset();
  return 0;
}
