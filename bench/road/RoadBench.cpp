// framewell-bench-road: what one frame costs on its way to a camera client, and how many frames
// make it there and how fast.
//
// Stages (one process, real GL): each part of the output step at each size, beside memcpys of
// the same frame in the same run, with libswscale doing the same conversion for comparison.
// Road (three parties): this program publishes numbered frames, the framewell binary shows and
// serves them, and camera clients receive them (Road.cpp).
//
// Run under a display (xvfb-run). Figures are medians unless said otherwise.
#include "bench/road/RoadBench.h"

#include <QApplication>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

std::vector<bench::Size> parseSizes(const std::string& text) {
  std::vector<bench::Size> sizes;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    int w = 0, h = 0;
    if (std::sscanf(text.substr(start, end - start).c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0 &&
        w <= 8192 && h <= 8192) {
      sizes.push_back({w, h});
    }
    start = end + 1;
  }
  return sizes;
}

bool makeDir(const std::string& path) { return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

// Framewell, the publisher and the clients meet in a runtime folder of their own, made here and
// removed at the end.
std::string makePrivateEnvironment() {
  char pattern[] = "/tmp/framewell-road-XXXXXX";
  const char* rootPath = mkdtemp(pattern);
  if (!rootPath) return {};
  const std::string root = rootPath;
  const std::string runtime = root + "/runtime", config = root + "/config";
  if (!makeDir(runtime) || !makeDir(config)) return {};
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("FRAMEWELL_CONFIG_DIR", config.c_str(), 1);
  if (!std::getenv("FRAMEWELL_INFO_FILE"))
    setenv("FRAMEWELL_INFO_FILE", FRAMEWELL_BUILD_DATADIR "/Info.ini", 1);
  return root;
}

const char* const kUsage =
    "usage: framewell-bench-road [--sizes WxH,...] [--rounds N] [--rate R] [--seconds S] [--warmup S]\n"
    "                            [--runs N] [--clients N | --camera] [--road direct|gl] [--no-stages] "
    "[--no-road]\n"
    "                            [--bin DIR] [--slow N,... [--pauses S,...]]\n";

std::vector<double> parseList(const std::string& text) {
  std::vector<double> values;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    values.push_back(std::atof(text.substr(start, end - start).c_str()));
    start = end + 1;
  }
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options options;
  bool stages = true, road = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool value = i + 1 < argc;
    if (arg == "--sizes" && value) {
      options.sizes = parseSizes(argv[++i]);
    } else if (arg == "--rounds" && value) {
      options.rounds = std::clamp(std::atoi(argv[++i]), 5, 10000);
    } else if (arg == "--rate" && value) {
      options.rate = std::clamp(std::atof(argv[++i]), 1.0, 240.0);
    } else if (arg == "--seconds" && value) {
      options.seconds = std::clamp(std::atof(argv[++i]), 1.0, 3600.0);
    } else if (arg == "--warmup" && value) {
      options.warmup = std::clamp(std::atof(argv[++i]), 0.5, 600.0);
    } else if (arg == "--runs" && value) {
      options.runs = std::clamp(std::atoi(argv[++i]), 1, 100);
    } else if (arg == "--clients" && value) {
      options.clients = std::clamp(std::atoi(argv[++i]), 1, 64);
    } else if (arg == "--camera") {
      options.camera = true;
    } else if (arg == "--road" && value &&
               (std::string(argv[i + 1]) == "direct" || std::string(argv[i + 1]) == "gl")) {
      options.road = argv[++i];
    } else if (arg == "--no-stages") {
      stages = false;
    } else if (arg == "--bin" && value) {
      options.bin = argv[++i];
    } else if (arg == "--slow" && value) {
      for (double n : parseList(argv[++i])) options.slowCounts.push_back(std::clamp(int(n), 1, 64));
    } else if (arg == "--pauses" && value) {
      options.slowPauses.clear();
      for (double p : parseList(argv[++i])) options.slowPauses.push_back(std::clamp(p, 0.0, 10.0));
    } else if (arg == "--no-road") {
      road = false;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (options.sizes.empty()) return 2;
  signal(SIGPIPE, SIG_IGN);
  const std::string root = makePrivateEnvironment();
  if (root.empty()) {
    std::fprintf(stderr, "framewell-bench-road: cannot make a private runtime folder\n");
    return 1;
  }
  if (stages) {
    QApplication app(argc, argv);
    bench::runStages(options);
  }
  if (!options.slowCounts.empty()) {
    bench::runSlowReaders(options, root);
  } else if (road) {
    bench::runRoads(options, root);
  }
  const std::string cleanup = "rm -rf '" + root + "'";
  if (std::system(cleanup.c_str()) != 0)
    std::fprintf(stderr, "framewell-bench-road: could not remove %s\n", root.c_str());
  return 0;
}
