// framewell-bench-road: what one frame costs on its way to a camera client, and how many frames make it.
//
// Stages (one process, real GL): the output step's parts at each size, each beside a memcpy of
// the same 2vuy frame measured in the same run, and libswscale doing the same conversion.
// Road (three parties): this program publishes frames at 60 frames/s, the framewell binary
// shows and serves them, and a camera client in this program receives them; every frame carries
// its number in bands of rows, so each arrival is matched to its publishing time.
//
// Run under a display (xvfb-run). Figures are medians unless said otherwise.

#include "output/client/FrameProtocolClient.h"
#include "output/server/VirtCamServer.h"
#include "output/stage/OutputStage.h"
#include "platform/foundation/Clock.h"
#include "platform/sharing/Publisher.h"
#include "platform/video/Convert.h"
#include "view/SimpleImageView.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <QApplication>
#include <QWidget>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Size {
  int width, height;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

template <class F>
double timeMs(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Bars of colour, so that the conversion sees varied pixels.
std::vector<std::uint8_t> barsPicture(int width, int height) {
  static const std::uint32_t colours[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                           0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
  std::vector<std::uint8_t> bgra(std::size_t(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = colours[x * 8 / width] ^ std::uint32_t((y & 1) * 0x101010);
      std::uint8_t* p = bgra.data() + (std::size_t(y) * width + x) * 4;
      p[0] = std::uint8_t(c);
      p[1] = std::uint8_t(c >> 8);
      p[2] = std::uint8_t(c >> 16);
      p[3] = 255;
    }
  }
  return bgra;
}

// --- The frame number in bands of rows ------------------------------------------------------
// Band 0 is white and band 1 black (so an upside-down picture is recognised), then 16 bands
// carry the number, most significant bit first. Rows survive mirroring and conversion intact.
constexpr int kBands = 18;

void paintNumber(std::vector<std::uint8_t>& bgra, int width, int height, std::uint32_t number) {
  for (int band = 0; band < kBands; ++band) {
    const bool white = band == 0 ? true : band == 1 ? false : ((number >> (15 - (band - 2))) & 1) != 0;
    const int first = band * height / kBands, last = (band + 1) * height / kBands;
    std::memset(bgra.data() + std::size_t(first) * width * 4, white ? 255 : 0,
                std::size_t(last - first) * width * 4);
  }
}

// -1 when the bands do not read as a number.
long readNumber(const std::vector<std::uint8_t>& uyvy, int width, int height) {
  auto lumaAt = [&](int band) {
    const int row = (band * height / kBands + (band + 1) * height / kBands) / 2;
    return uyvy[std::size_t(row) * width * 2 + std::size_t(width / 2) * 2 + 1];
  };
  if (lumaAt(0) < 200 || lumaAt(1) > 50) return -1;
  long number = 0;
  for (int band = 2; band < kBands; ++band) number = (number << 1) | (lumaAt(band) > 128 ? 1 : 0);
  return number;
}

// --- Stages ---------------------------------------------------------------------------------

class TextureImage : public fw::SyphonImage {
 public:
  TextureImage(std::shared_ptr<fw::GLContext> context, int width, int height)
      : width_(width), height_(height) {
    fw::ScopedContext scope(context);
    auto* f = context->functions();
    GLuint name = 0;
    f->glGenTextures(1, &name);
    texture_ = fw::GLTexture(context, name);
    f->glBindTexture(GL_TEXTURE_RECTANGLE, name);
    f->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    nullptr);
    f->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  }
  // What the frame client does for every frame it hands out.
  void upload(const std::vector<std::uint8_t>& bgra) {
    fw::ScopedContext scope(texture_.context());
    auto* f = texture_.context()->functions();
    f->glBindTexture(GL_TEXTURE_RECTANGLE, texture_.get());
    f->glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                       bgra.data());
    f->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    f->glFinish();
  }
  GLuint textureName() const override { return texture_.get(); }
  fw::ImageSize textureSize() const override { return {double(width_), double(height_)}; }

 private:
  int width_, height_;
  fw::GLTexture texture_;
};

class ContextClient : public fw::SyphonClient {
 public:
  explicit ContextClient(std::shared_ptr<fw::GLContext> context) : context_(std::move(context)) {}
  std::shared_ptr<fw::SyphonImage> newFrameImage() override { return nullptr; }
  void stop() override {}
  std::shared_ptr<fw::GLContext> context() const override { return context_; }

 private:
  std::shared_ptr<fw::GLContext> context_;
};

// A camera client on a thread of its own that takes every frame off the connection.
class DrainingClient {
 public:
  explicit DrainingClient(const std::string& service) {
    thread_ = std::thread([this, service] {
      std::unique_ptr<fw::FrameProtocolClient> client;
      while (!stop_ && !(client = fw::FrameProtocolClient::connect(service))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      while (!stop_ && client) {
        const auto event = client->next(std::chrono::milliseconds(100));
        if (event.kind == fw::FrameProtocolClient::EventKind::Frame) ++frames_;
        if (event.kind == fw::FrameProtocolClient::EventKind::Closed) break;
      }
    });
  }
  ~DrainingClient() {
    stop_ = true;
    thread_.join();
  }
  std::uint64_t frames() const { return frames_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> frames_{0};
  std::thread thread_;
};

void runStages(const std::vector<Size>& sizes, int rounds) {
  QWidget window;
  window.resize(640, 480);
  fw::SimpleImageView view(&window);
  window.show();
  QApplication::processEvents();
  auto context = view.openGLContext();
  if (!context) {
    std::fprintf(stderr, "framewell-bench-road: no OpenGL context\n");
    return;
  }
  ContextClient client(context);
  const std::string service = "org.framewell.bench.road." + std::to_string(getpid());
  fw::VirtCamServer server(QString::fromStdString(service));
  server.startVirtCamServer();
  DrainingClient drain(service);
  for (int i = 0; i < 500 && server.mClientPorts().count() == 0; ++i) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::printf("\n== Stages of the output step (median ms over %d frames; x = multiple of memcpy)\n", rounds);
  for (const Size s : sizes) {
    const std::vector<std::uint8_t> picture = barsPicture(s.width, s.height);
    auto image = std::make_shared<TextureImage>(context, s.width, s.height);
    image->upload(picture);
    view.setImage(image);
    view.setMirror(true);

    fw::OutputStage stage;
    fw::OutputStage banded;
    banded.setConversionThreads(4);
    stage.CreateFBO(client, std::uint32_t(s.width), std::uint32_t(s.height));
    banded.CreateFBO(client, std::uint32_t(s.width), std::uint32_t(s.height));
    const std::size_t frameBytes = std::size_t(s.width) * s.height * 2;
    std::vector<std::uint8_t> copy(frameBytes), swsOut(frameBytes);
    SwsContext* sws = sws_getContext(s.width, s.height, AV_PIX_FMT_BGRA, s.width, s.height,
                                     AV_PIX_FMT_UYVY422, SWS_POINT, nullptr, nullptr, nullptr);

    std::map<std::string, std::vector<double>> t;
    const fw::ImageSize size = image->textureSize();
    for (int round = 0; round < rounds + 5; ++round) {
      const bool keep = round >= 5;  // the first rounds warm caches and the shader cache
      auto record = [&](const char* name, double ms) {
        if (keep) t[name].push_back(ms);
      };
      record("memcpy of the 2vuy frame",
             timeMs([&] { std::memcpy(copy.data(), stage.fboYUVBuffer(), frameBytes); }));
      record("texture upload (frame client)", timeMs([&] { image->upload(picture); }));
      {
        const auto saved = fw::OutputStage::pushContex(stage.fboContext());
        record("prepare (re-made GL objects)", timeMs([&] { view.prepareOpenGL(); }));
        record("render + read back", timeMs([&] {
                 view.RenderCurrentImageIntoFBO(stage.fbo(), stage.fboRGBBuffer(), stage.fboRGBBufferSize(),
                                                stage.fboRGBBufferRowBytes());
               }));
        fw::OutputStage::popContext(saved);
      }
      std::memcpy(banded.fboRGBBuffer(), stage.fboRGBBuffer(), stage.fboRGBBufferSize());
      record("convert, libyuv (stage)", timeMs([&] { stage.convertReadBack(); }));
      record("convert, libyuv, 4 bands", timeMs([&] { banded.convertReadBack(); }));
      record("convert, libswscale", timeMs([&] {
               const std::uint8_t* src[1] = {stage.fboRGBBuffer()};
               const int srcStride[1] = {int(stage.fboRGBBufferRowBytes())};
               std::uint8_t* dst[1] = {swsOut.data()};
               const int dstStride[1] = {s.width * 2};
               sws_scale(sws, src, srcStride, 0, s.height, dst, dstStride);
             }));
      record("send to one client", timeMs([&] {
               server.sendFrameWithSize(stage.fboYUVBuffer(), {size.width, size.height},
                                        fw::machAbsoluteTime(), 30000, 1000);
             }));
      record("whole output step",
             timeMs([&] { fw::runOutputStep(stage, view, &server, client, s.width, s.height, size); }));
      QApplication::processEvents();
    }
    sws_freeContext(sws);

    const double reference = median(t["memcpy of the 2vuy frame"]);
    std::printf("\n%dx%d\n", s.width, s.height);
    const char* order[] = {"memcpy of the 2vuy frame",
                           "texture upload (frame client)",
                           "prepare (re-made GL objects)",
                           "render + read back",
                           "convert, libyuv (stage)",
                           "convert, libyuv, 4 bands",
                           "convert, libswscale",
                           "send to one client",
                           "whole output step"};
    for (const char* name : order) {
      const double m = median(t[name]);
      std::printf("  %-32s %8.3f ms  %7.1f x\n", name, m, reference > 0 ? m / reference : 0.0);
    }
  }
  std::printf("  (client received %llu frames)\n", static_cast<unsigned long long>(drain.frames()));
}

// --- Road -----------------------------------------------------------------------------------

struct RoadResult {
  std::uint64_t published = 0, delivered = 0, repeated = 0, unreadable = 0;
  std::vector<double> latencyMs;
};

bool makeDir(const std::string& path) { return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

pid_t startFramewell(const std::string& root) {
  std::fflush(stdout);  // or the child writes our buffered lines a second time
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string log = root + "/framewell.log";
    std::freopen(log.c_str(), "w", stdout);
    std::freopen(log.c_str(), "a", stderr);
    const std::string program = std::string(FRAMEWELL_BIN_DIR) + "/framewell";
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

RoadResult runRoad(Size s, double seconds, const std::string& service) {
  RoadResult result;
  std::mutex mutex;
  std::map<std::uint32_t, std::uint64_t> publishedAt;  // frame number -> publish time (ns)
  std::set<std::uint32_t> received;
  std::atomic<bool> publishing{true};
  std::atomic<std::uint32_t> firstCounted{0};

  std::thread receiver([&] {
    std::unique_ptr<fw::FrameProtocolClient> client;
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    while (!(client = fw::FrameProtocolClient::connect(service)) && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!client) {
      std::fprintf(stderr, "framewell-bench-road: no frame server %s\n", service.c_str());
      return;
    }
    for (auto idle = Clock::now(); publishing || Clock::now() - idle < std::chrono::milliseconds(500);) {
      const auto event = client->next(std::chrono::milliseconds(100));
      if (event.kind == fw::FrameProtocolClient::EventKind::Closed) break;
      if (event.kind != fw::FrameProtocolClient::EventKind::Frame) continue;
      idle = Clock::now();
      const std::uint64_t now = fw::machAbsoluteTime();
      const fw::ReceivedFrame& f = *event.frame;
      if (int(f.width) != s.width || int(f.height) != s.height) continue;
      const long number = readNumber(f.pixels, s.width, s.height);
      std::lock_guard lock(mutex);
      const auto it = number < 0 ? publishedAt.end() : publishedAt.find(std::uint32_t(number));
      if (it == publishedAt.end()) {
        ++result.unreadable;
        continue;
      }
      // Framewell sends the newest frame once per frame report, so a frame can go out twice.
      if (!received.insert(it->first).second) {
        ++result.repeated;
        continue;
      }
      if (it->first >= firstCounted) {
        ++result.delivered;
        result.latencyMs.push_back(double(now - it->second) / 1e6);
      }
    }
  });

  fw::sharing::PublisherOptions options;
  options.name = "Road " + std::to_string(s.width) + "x" + std::to_string(s.height);
  options.appName = "framewell-bench-road";
  fw::Expected<std::unique_ptr<fw::sharing::Publisher>> created = fw::sharing::Publisher::create(options);
  if (!created) {
    std::fprintf(stderr, "framewell-bench-road: cannot publish: %s\n", created.error().message.c_str());
    publishing = false;
    receiver.join();
    return result;
  }
  std::unique_ptr<fw::sharing::Publisher> publisher = std::move(*created);
  std::vector<std::uint8_t> picture = barsPicture(s.width, s.height);
  // One second of warm-up: Framewell connects, sizes its window and target, the client registers.
  const double warmup = 1.0, rate = 60.0;
  const std::uint32_t total = std::uint32_t((warmup + seconds) * rate);
  firstCounted = std::uint32_t(warmup * rate);
  const std::uint64_t start = fw::machAbsoluteTime();
  for (std::uint32_t n = 0; n < total; ++n) {
    const std::uint64_t due = start + std::uint64_t(double(n) * 1e9 / rate);
    for (std::uint64_t now = fw::machAbsoluteTime(); now < due; now = fw::machAbsoluteTime()) {
      publisher->service(int((due - now + 999999) / 1000000));
    }
    paintNumber(picture, s.width, s.height, n);
    {
      std::lock_guard lock(mutex);
      publishedAt[n] = fw::machAbsoluteTime();
    }
    publisher->publishFrame(picture.data(), std::size_t(s.width) * 4, std::uint32_t(s.width),
                            std::uint32_t(s.height), fw::machAbsoluteTime());
    publisher->service(0);
    if (n >= firstCounted) ++result.published;
  }
  publishing = false;
  receiver.join();
  return result;
}

// Framewell, the publisher and the clients meet in a runtime folder of their own, made here and
// removed by the caller.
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

void runRoads(const std::vector<Size>& sizes, double seconds, const std::string& root) {
  const std::string service = "org.framewell.virtualcam";  // the build tree's information table

  std::printf("\n== Road: publisher at 60 frames/s -> framewell -> one camera client (%.0f s per size)\n",
              seconds);
  for (const Size s : sizes) {
    const pid_t app = startFramewell(root);
    const RoadResult r = runRoad(s, seconds, service);
    kill(app, SIGTERM);
    int status = 0;
    waitpid(app, &status, 0);
    std::printf("\n%dx%d\n", s.width, s.height);
    std::printf("  frames published          %llu\n", static_cast<unsigned long long>(r.published));
    std::printf("  frames delivered          %llu (%.1f %%)\n", static_cast<unsigned long long>(r.delivered),
                r.published ? 100.0 * double(r.delivered) / double(r.published) : 0.0);
    std::printf("  sent again (same frame)   %llu\n", static_cast<unsigned long long>(r.repeated));
    std::printf("  unreadable                %llu\n", static_cast<unsigned long long>(r.unreadable));
    std::printf("  publish to client, p50    %8.2f ms\n", median(r.latencyMs));
    std::printf("  publish to client, p90    %8.2f ms\n", percentile(r.latencyMs, 0.9));
  }
}

std::vector<Size> parseSizes(const std::string& text) {
  std::vector<Size> sizes;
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<Size> sizes = {{1280, 720}, {1920, 1080}};
  double seconds = 5;
  int rounds = 100;
  bool stages = true, road = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sizes" && i + 1 < argc) {
      sizes = parseSizes(argv[++i]);
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::clamp(std::atof(argv[++i]), 1.0, 600.0);
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::clamp(std::atoi(argv[++i]), 5, 10000);
    } else if (arg == "--no-stages") {
      stages = false;
    } else if (arg == "--no-road") {
      road = false;
    } else {
      std::fprintf(stderr,
                   "usage: framewell-bench-road [--sizes WxH,...] [--seconds S] [--rounds N] [--no-stages] "
                   "[--no-road]\n");
      return 2;
    }
  }
  if (sizes.empty()) return 2;
  signal(SIGPIPE, SIG_IGN);
  const std::string root = makePrivateEnvironment();
  if (root.empty()) {
    std::fprintf(stderr, "framewell-bench-road: cannot make a private runtime folder\n");
    return 1;
  }
  if (stages) {
    QApplication app(argc, argv);
    runStages(sizes, rounds);
  }
  if (road) runRoads(sizes, seconds, root);
  const std::string cleanup = "rm -rf '" + root + "'";
  if (std::system(cleanup.c_str()) != 0)
    std::fprintf(stderr, "framewell-bench-road: could not remove %s\n", root.c_str());
  return 0;
}
