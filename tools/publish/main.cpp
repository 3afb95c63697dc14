// framewell-publish: publishes a test picture, or frames read from a file or a pipe, as a
// frame-sharing server until it is stopped or the input ends.

#include "platform/foundation/Clock.h"
#include "platform/foundation/Posix.h"
#include "platform/sharing/Protocol.h"
#include "sdk/ServicedPublisher.h"
#include "tools/publish/Input.h"
#include "tools/publish/Patterns.h"

#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Written by the signal handler and read by the loops, so it has the one integer type that
// standard C++ lets a handler assign. Once 1, it is not reset.
volatile sig_atomic_t quitRequested = 0;

// Only sets the flag. The publishing loops see it and return in the ordinary way, so destructors
// run for the publisher and the input file.
void onQuitSignal(int) { quitRequested = 1; }

const char* kUsage =
    "Usage: framewell-publish [options]\n"
    "Publishes a test picture, or frames from a file or a pipe, to frame-sharing clients such\n"
    "as Framewell.\n"
    "\n"
    "  --name TEXT          server name (default \"Test Pattern\")\n"
    "  --app-name TEXT      application name (default \"framewell-publish\")\n"
    "  --id TOKEN           server id (default: a random one)\n"
    "  --size WxH           frame size in pixels (default 1280x720; raw input: its size)\n"
    "  --rate FPS           frames per second, 0.1 to 1000 (default 30, or the input's own)\n"
    "  --frames N           stop after N frames; 0 runs until stopped (default 0)\n"
    "  --pattern NAME       solid, left-column, bars, moving, quadrants or demo (default bars)\n"
    "  --color RRGGBB       colour of solid, and of all but the left column (default 0000FF)\n"
    "  --left-color RRGGBB  colour of the left column (default FF0000)\n"
    "  --input FILE|-       publish frames read from FILE or standard input instead of a\n"
    "                       pattern: YUV4MPEG2 (4:2:0, 4:2:2, 4:4:4, 8 bits), or raw BGRA of\n"
    "                       --size; a pipe is published as frames arrive, never faster\n"
    "                       than --rate, a file at --rate\n"
    "  --loop               read the input file again from its start when it ends\n"
    "  -h, --help           show this text\n"
    "  --version            show the version\n"
    "\n"
    "Stops on SIGINT or SIGTERM, or at the end of the input, and withdraws the server.\n";

// Sleeps until `due` (CLOCK_MONOTONIC nanoseconds) or a quit signal.
void sleepUntil(std::uint64_t due) {
  // Splits the deadline into whole seconds and the rest: 1500000000 ns becomes 1 s and 500000000
  // ns.
  const timespec at{time_t(due / 1000000000ull), long(due % 1000000000ull)};
  // clock_nanosleep returns its error number instead of setting errno. The deadline is absolute,
  // so waiting again after some other signal does not lengthen the sleep, and a deadline already
  // past returns at once.
  while (!quitRequested && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

// Returns exit status 2, for a command line that cannot be used; failure() returns 1, for things
// that go wrong while running. Callers return the result directly.
int usageError(const std::string& message) {
  std::fprintf(stderr, "framewell-publish: %s\n", message.c_str());
  std::fprintf(stderr, "Try 'framewell-publish --help'.\n");
  return 2;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "framewell-publish: %s\n", message.c_str());
  return 1;
}

// Writes the outputs only on success, so a rejected size leaves the caller's values as they were.
bool parseSize(const std::string& text, std::uint32_t* width, std::uint32_t* height) {
  char* end = nullptr;
  const unsigned long w = std::strtoul(text.c_str(), &end, 10);
  // No digits leave `end` at the start of the text. For "1280x720" it stops at the "x", and the
  // height is read from the character after it.
  if (end == text.c_str() || (*end != 'x' && *end != 'X')) return false;
  const char* rest = end + 1;
  const unsigned long h = std::strtoul(rest, &end, 10);
  // The height must run to the end of the text: "1280x720p" is refused.
  if (end == rest || *end != '\0') return false;
  // Checked on the wide values, before they are narrowed to 32 bits. A number too large for
  // strtoul comes back as ULONG_MAX, and one such as -5 wraps to a huge value, so the upper limit
  // turns both away.
  if (w == 0 || h == 0 || w > fw::sharing::kMaxDimension || h > fw::sharing::kMaxDimension) return false;
  *width = std::uint32_t(w);
  *height = std::uint32_t(h);
  return true;
}

struct Settings {
  fw::sdk::ServicedPublisherOptions publisher;
  std::uint32_t width = 1280, height = 720;
  // Tells a size the user asked for from the 1280x720 default. With --input only a given size
  // allows the stream to be raw BGRA.
  bool sizeGiven = false;
  double rate = 30.0;
  // Tells --rate 30 from the default 30: a given rate overrides the one in the stream header, the
  // default does not.
  bool rateGiven = false;
  unsigned long long frames = 0;
  fw::publish::Pattern pattern = fw::publish::Pattern::Bars;
  fw::publish::PatternColors colors;
  std::string input;  // empty: a pattern
  bool loop = false;
};

// Fills `settings` from the command line; an exit status when the program should end at once.
std::optional<int> parseArguments(int argc, char** argv, Settings& settings) {
  // Numbered from 256 so that no long option can equal a character getopt_long returns, such as
  // 'h', ':' or '?'.
  enum Option {
    Name = 256,
    AppName,
    Id,
    Size,
    Rate,
    Frames,
    PatternName,
    Color,
    LeftColor,
    Input,
    Loop,
    Version
  };
  static const option kOptions[] = {
      {"name", required_argument, nullptr, Name},
      {"app-name", required_argument, nullptr, AppName},
      {"id", required_argument, nullptr, Id},
      {"size", required_argument, nullptr, Size},
      {"rate", required_argument, nullptr, Rate},
      {"frames", required_argument, nullptr, Frames},
      {"pattern", required_argument, nullptr, PatternName},
      {"color", required_argument, nullptr, Color},
      {"left-color", required_argument, nullptr, LeftColor},
      {"input", required_argument, nullptr, Input},
      {"loop", no_argument, nullptr, Loop},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, Version},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // the messages below say it in this program's words
  for (;;) {
    const int previous = optind;
    // The leading ':' in the short options makes getopt_long return ':' for a missing value and
    // '?' for an unknown option, so the two get different messages.
    const int option = getopt_long(argc, argv, ":h", kOptions, nullptr);
    if (option == -1) break;
    // optarg is null for options without a value, and a std::string must not be built from a null
    // pointer.
    const std::string value = optarg != nullptr ? optarg : "";
    switch (option) {
      case 'h':
        std::fputs(kUsage, stdout);
        return 0;
      case Version:
        std::printf("framewell-publish %s\n", FRAMEWELL_VERSION);
        return 0;
      case Name:
        settings.publisher.publisher.name = value;
        break;
      case AppName:
        settings.publisher.publisher.appName = value;
        break;
      case Id:
        settings.publisher.publisher.id = value;
        break;
      case Size:
        if (!parseSize(value, &settings.width, &settings.height)) return usageError("bad size: " + value);
        settings.sizeGiven = true;
        break;
      case Rate: {
        char* end = nullptr;
        settings.rate = std::strtod(value.c_str(), &end);
        // The range test is written as a negation so that "nan", which strtod accepts, fails it
        // too. The lower bound keeps the later division 1e9 / rate finite: periods run from 1 ms
        // to 10 s.
        if (end == value.c_str() || *end != '\0' || !(settings.rate >= 0.1 && settings.rate <= 1000.0))
          return usageError("bad rate: " + value);
        settings.rateGiven = true;
        break;
      }
      case Frames: {
        char* end = nullptr;
        settings.frames = std::strtoull(value.c_str(), &end, 10);
        // strtoull accepts a minus sign and wraps the number, so "-1" would become an enormous
        // count without this test.
        if (end == value.c_str() || *end != '\0' || value[0] == '-')
          return usageError("bad frame count: " + value);
        break;
      }
      case PatternName: {
        const auto p = fw::publish::patternByName(value);
        if (!p) return usageError("unknown pattern: " + value);
        settings.pattern = *p;
        break;
      }
      case Color:
      case LeftColor: {
        const auto c = fw::publish::parseColor(value);
        if (!c) return usageError("bad colour: " + value);
        (option == Color ? settings.colors.color : settings.colors.leftColor) = *c;
        break;
      }
      case Input:
        // An empty name, as in "--input=", would look the same as no --input at all, and main()
        // would publish a pattern.
        if (value.empty()) return usageError("--input needs a file name, or - for standard input");
        settings.input = value;
        break;
      case Loop:
        settings.loop = true;
        break;
      case ':':
        return usageError(std::string("option ") + argv[previous] + " needs a value");
      default:
        return usageError(std::string("unknown option: ") + argv[previous]);
    }
  }
  if (optind < argc) return usageError(std::string("unexpected argument: ") + argv[optind]);
  // Checked after the loop because the options may come in either order. A named pipe passes here
  // and is refused in publishInput(), once the file is open.
  if (settings.loop && (settings.input.empty() || settings.input == "-"))
    return usageError("--loop needs --input with a file");
  return std::nullopt;
}

// Prints the reason itself and returns null on failure, so callers only have to return 1. The size
// and rate serve the printed line alone; the callers do the pacing.
std::unique_ptr<fw::sdk::ServicedPublisher> publish(const Settings& settings, std::uint32_t width,
                                                    std::uint32_t height, double rate) {
  // The library says what happened to readers; the lines are this program's to word.
  fw::sdk::ServicedPublisherOptions options = settings.publisher;
  options.publisher.log = [](const std::string& line) {
    std::fprintf(stderr, "framewell-publish: %s\n", line.c_str());
  };
  auto publisher = fw::sdk::ServicedPublisher::create(options);
  if (!publisher) {
    failure(publisher.error().message);
    return nullptr;
  }
  std::printf("framewell-publish: publishing \"%s\" of \"%s\" as %s at %ux%u, %g frames/s\n",
              options.publisher.name.c_str(), options.publisher.appName.c_str(), (*publisher)->id().c_str(),
              width, height, rate);
  // Standard output is fully buffered when it is not a terminal, so a program waiting for this
  // line through a pipe would otherwise not see it yet.
  std::fflush(stdout);
  return std::move(*publisher);
}

int publishPattern(const Settings& s) {
  auto publisher = publish(s, s.width, s.height, s.rate);
  if (!publisher) return 1;
  std::vector<std::uint8_t> pixels;
  // Only Moving and Demo are drawn anew for each frame. The others are drawn once, as frame 0, and
  // the same pixels are published every time.
  const bool still = s.pattern != fw::publish::Pattern::Moving && s.pattern != fw::publish::Pattern::Demo;
  if (still) fw::publish::renderPattern(s.pattern, s.colors, s.width, s.height, 0, pixels);
  const double periodNs = 1e9 / s.rate;
  const std::uint64_t start = fw::monotonicNanoseconds();
  for (unsigned long long n = 0; !quitRequested && (s.frames == 0 || n < s.frames); ++n) {
    // Each due time is counted from the start, so rounding does not add up: at 30 frames/s frame 3
    // is due after 100000000 ns, where summing truncated periods gives 99999999. After a delay the
    // overdue frames go out without waiting until the schedule is met again.
    sleepUntil(start + std::uint64_t(double(n) * periodNs));
    if (quitRequested) break;
    if (!still) fw::publish::renderPattern(s.pattern, s.colors, s.width, s.height, n, pixels);
    (void)publisher->publish(pixels.data(), std::size_t(s.width) * 4, s.width, s.height,
                             fw::monotonicNanoseconds());
  }
  return 0;
}

int publishInput(const Settings& s) {
  std::FILE* file = s.input == "-" ? stdin : std::fopen(s.input.c_str(), "rb");
  if (file == nullptr) return failure(fw::posix::errnoText("cannot open " + s.input));
  // Declared before `opened`, so it is destroyed after it: the input uses the file without owning
  // it, and the file must outlive it.
  struct FileCloser {
    std::FILE* file;
    ~FileCloser() {
      if (file != stdin) std::fclose(file);
    }
  } closer{file};
  const std::string name = s.input == "-" ? "standard input" : s.input;
  struct stat info {};
  // Decides both whether --loop is possible and how frames are paced. If fstat fails, the input is
  // treated like a pipe.
  const bool regular = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
  if (s.loop && !regular) return usageError("--loop needs a file that can be read again, not a pipe");

  std::optional<std::pair<std::uint32_t, std::uint32_t>> rawSize;
  if (s.sizeGiven) rawSize = std::pair{s.width, s.height};
  auto opened = fw::publish::FrameInput::open(file, rawSize, fw::sharing::kMaxDimension);
  if (!opened) return failure(name + ": " + opened.error().message);
  fw::publish::FrameInput& input = **opened;
  const auto& format = input.format();
  if (format.description == "raw BGRA" && !s.rateGiven) {
    return usageError("raw BGRA input needs --rate (and --size) to say what it is");
  }
  double rate = s.rate;
  // The header's rate is a fraction: 30000/1001 gives about 29.97 frames/s.
  if (!s.rateGiven && format.rate) rate = double(format.rate->first) / double(format.rate->second);

  auto publisher = publish(s, format.width, format.height, rate);
  if (!publisher) return 1;
  std::vector<std::uint8_t> pixels;
  // A file would go out at disk speed, so it is paced from its start. A pipe is published as its
  // frames arrive, but never faster than the rate: a decoder writing a whole file into the pipe
  // plays it at its speed, and a live producer's late frame goes out at once, the schedule
  // starting again from it, so that its delay is never carried on.
  const double periodNs = 1e9 / rate;
  std::uint64_t start = fw::monotonicNanoseconds();
  // `n` counts frames over the whole run, loops included, and is what --frames limits.
  // `sinceStart` counts from `start` and returns to 0 whenever the schedule restarts.
  unsigned long long n = 0, sinceStart = 0;
  while (!quitRequested && (s.frames == 0 || n < s.frames)) {
    auto got = input.next(pixels);
    if (quitRequested) break;  // a signal cuts a read short; that is no fault of the input
    if (!got) return failure(name + ": " + got.error().message);
    if (!*got) {
      // Without the test for n == 0, a looped file that holds no frames would be rewound forever.
      // After a rewind the schedule simply carries on, so the first frame of the next round comes
      // one period after the last.
      if (!s.loop || n == 0) break;
      if (const fw::Status again = input.rewind(); !again)
        return failure(name + ": " + again.error().message);
      continue;
    }
    const std::uint64_t due = start + std::uint64_t(double(sinceStart) * periodNs);
    // At 25 frames/s the period is 40 ms. If the pipe's frame due at 120 ms arrives at 150 ms, it
    // goes out at once, `start` becomes 150 ms, and the next is due at 190 ms. A late frame from a
    // file keeps the old schedule, and those after it catch up.
    if (!regular && fw::monotonicNanoseconds() > due) {
      start = fw::monotonicNanoseconds();
      sinceStart = 0;
    } else {
      sleepUntil(due);
    }
    ++sinceStart;
    // A signal may have ended the sleep before the frame was due; that frame is neither published
    // nor counted.
    if (quitRequested) break;
    (void)publisher->publish(pixels.data(), std::size_t(format.width) * 4, format.width, format.height,
                             fw::monotonicNanoseconds());
    ++n;
  }
  std::printf("framewell-publish: %llu frames published\n", n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  // Set before parsing, so --name and --app-name replace them.
  settings.publisher.publisher.name = "Test Pattern";
  settings.publisher.publisher.appName = "framewell-publish";
  if (const auto exitCode = parseArguments(argc, argv, settings)) return *exitCode;

  // No SA_RESTART: a signal must interrupt the wait between frames and a blocked read.
  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A write to a pipe or socket whose reader has gone then fails with EPIPE instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  return settings.input.empty() ? publishPattern(settings) : publishInput(settings);
}
