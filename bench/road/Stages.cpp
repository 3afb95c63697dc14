// The stages of the output step in one process (real GL), each beside a memcpy of the same bytes
// measured in the same run: the 2vuy frame (what the send moves) and the BGRA frame (what the
// conversion reads).
#include "bench/road/RoadBench.h"

#include "bench/support/DrainingClient.h"
#include "output/client/FrameProtocolClient.h"
#include "output/server/VirtCamServer.h"
#include "output/stage/OutputStage.h"
#include "platform/foundation/Clock.h"
#include "platform/video/ConversionPool.h"
#include "platform/video/Convert.h"
#include "view/SimpleImageView.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <QApplication>
#include <QWidget>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

namespace bench {

namespace {

// A frame as the frame client hands it out: pixels bottom row first in "slot" memory, and a
// rectangle texture made from them (upload() is what the first textureName() call costs).
class SlotImage : public fw::SyphonImage {
 public:
  // The picture must hold width * height * 4 bytes, tightly packed and top row first. Rows are
  // copied in reverse order, so for a 720-row picture source row 0 lands in slot row 719 and row
  // 719 in slot row 0.
  SlotImage(std::shared_ptr<fw::GLContext> context, const std::vector<std::uint8_t>& topFirst, int width,
            int height)
      : width_(width), height_(height), slot_(topFirst.size()) {
    const std::size_t row = std::size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
      std::memcpy(slot_.data() + std::size_t(height - 1 - y) * row, topFirst.data() + std::size_t(y) * row,
                  row);
    }
    fw::ScopedContext scope(context);
    auto* f = context->functions();
    GLuint name = 0;
    f->glGenTextures(1, &name);
    texture_ = fw::GLTexture(context, name);
    f->glBindTexture(GL_TEXTURE_RECTANGLE, name);
    // The null pointer reserves storage without filling it. The pixels come from upload(), which
    // can then be repeated and timed without paying for a new allocation each time.
    f->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    nullptr);
    f->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    upload();
  }
  // Copies the slot into the existing texture. Without glFinish the call could return while the
  // driver still has the transfer queued, and the timing would show the cost of issuing commands
  // instead of the upload itself.
  void upload() {
    fw::ScopedContext scope(texture_.context());
    auto* f = texture_.context()->functions();
    f->glBindTexture(GL_TEXTURE_RECTANGLE, texture_.get());
    f->glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                       slot_.data());
    f->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    f->glFinish();
  }
  GLuint textureName() const override { return texture_.get(); }
  fw::FrameSize textureSize() const override { return {double(width_), double(height_)}; }
  // Hands out a view into slot_ without copying, so the pointer is good for as long as this image
  // lives. Row 0 of the view is the bottom row of the picture.
  std::optional<fw::FramePixels> cpuPixels() const override {
    return fw::FramePixels{slot_.data(), std::size_t(width_) * 4, std::uint32_t(width_),
                           std::uint32_t(height_)};
  }

 private:
  int width_, height_;
  std::vector<std::uint8_t> slot_;
  fw::GLTexture texture_;
};

using fw::bench::DrainingClient;

// The CPUs this process may run on.
unsigned affinityCpus() {
  // A result of 0 means that the mask could not be read; the number is printed in the heading and
  // steers nothing.
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof(set), &set) == 0 ? unsigned(CPU_COUNT(&set)) : 0u;
}

}  // namespace

// Needs a living QApplication, since it opens a window to get a GL context. One server and one
// draining client serve all sizes, while images, targets, stages and pools are built anew for each
// size. Every round runs the stages in a fixed order, because later ones read the buffers that
// earlier ones filled.
void runStages(const Options& options) {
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
  // The process id keeps the service name apart from that of another bench running at the same
  // time.
  const std::string service = "org.framewell.bench.road." + std::to_string(getpid());
  fw::VirtCamServer server(QString::fromStdString(service));
  server.startVirtCamServer();
  DrainingClient drain(service);
  // Waits up to 500 * 10 ms = 5 s for the draining client to be connected, handling events
  // meanwhile. After that the run goes on either way; the frame count printed at the end tells
  // whether the sends had a receiver.
  for (int i = 0; i < 500 && server.mClientPorts().count() == 0; ++i) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  const int defaultThreads = fw::defaultConversionThreads();
  std::printf(
      "\n== Stages of the output step: median and p99 over %d frames (ms), load %.1f, %u CPUs, conversion "
      "pool of %d threads by default;\n"
      "   x = multiple of a memcpy of the 2vuy frame / of the BGRA frame, same run\n",
      options.rounds, loadAverage(), affinityCpus(), defaultThreads);
  for (const Size s : options.sizes) {
    const std::vector<std::uint8_t> picture = barsPicture(s.width, s.height);
    auto image = std::make_shared<SlotImage>(context, picture, s.width, s.height);

    // The stages one by one on a target of their own; the whole step on a stage of each road.
    auto render = std::make_shared<fw::OutputRender>();
    fw::OutputTarget glRoad;
    glRoad.CreateFBO(context, std::uint32_t(s.width), std::uint32_t(s.height));
    std::uint64_t buffersDirect = 0, buffersGL = 0;
    // The returned callback holds a reference to its counter. Both counters are declared before
    // the two stages, so they outlive them and a late call still finds its counter.
    const auto counting = [](std::uint64_t& buffers) {
      return [&buffers](fw::OutputResource r) { buffers += r == fw::OutputResource::Buffer ? 1 : 0; };
    };
    // This road converts on one thread, while the direct stage below keeps the default of its
    // dependencies. Bear that in mind when comparing the two whole-step rows.
    fw::OutputStage glStage(fw::OutputStageDependencies{
        .road = fw::OutputRoad::GL, .conversionThreads = 1, .made = counting(buffersGL)});
    fw::OutputStage direct(
        fw::OutputStageDependencies{.road = fw::OutputRoad::Direct, .made = counting(buffersDirect)});
    fw::ConversionPool pool1(1), pool2(2), poolDefault(defaultThreads);
    const fw::FramePixels slot = *image->cpuPixels();
    // The slot is stored bottom row first, so the top row is the last one in memory, and a
    // negative stride then walks down the picture. At 1280x720 the stride is 5120 bytes and the
    // top row starts at 719 * 5120 = 3681280.
    const std::uint8_t* slotTop = slot.data + std::size_t(slot.height - 1) * slot.stride;
    const auto convertSlot = [&](fw::ConversionPool& pool) {
      (void)fw::convertBGRAToUYVY(slotTop, -int(slot.stride), glRoad.fboYUVBuffer(),
                                  int(glRoad.fboYUVBufferRowBytes()), s.width, s.height,
                                  fw::ConversionOptions{.mirror = true, .pool = &pool});
    };
    fw::PixelTransferSession session1, session2(&pool2), sessionDefault(&poolDefault);
    // 2vuy takes two bytes per pixel and BGRA four: 1843200 and 3686400 bytes at 1280x720. The
    // copy buffer has the larger size, so both memcpys can share it.
    const std::size_t yuvBytes = std::size_t(s.width) * s.height * 2;
    const std::size_t bgraBytes = std::size_t(s.width) * s.height * 4;
    std::vector<std::uint8_t> copy(bgraBytes), swsOut(yuvBytes);
    // Source and destination have the same size, so libswscale converts the pixel format without
    // resampling and the row stays comparable with the conversions above it.
    SwsContext* sws = sws_getContext(s.width, s.height, AV_PIX_FMT_BGRA, s.width, s.height,
                                     AV_PIX_FMT_UYVY422, SWS_POINT, nullptr, nullptr, nullptr);
    auto rgb =
        fw::PixelBuffer::createWithBytes(std::size_t(s.width), std::size_t(s.height), fw::kPixelFormat_32BGRA,
                                         glRoad.fboRGBBuffer(), glRoad.fboRGBBufferRowBytes());
    auto yuv = fw::PixelBuffer::createWithBytes(std::size_t(s.width), std::size_t(s.height),
                                                fw::kPixelFormat_422YpCbCr8, glRoad.fboYUVBuffer(),
                                                glRoad.fboYUVBufferRowBytes());

    // Samples are keyed by the printed label. The labels in the order table below must match these
    // strings exactly: a mistyped one would create an empty entry there and print as zeros.
    std::map<std::string, std::vector<double>> t;
    const fw::FrameSize size = image->textureSize();
    for (int round = 0; round < options.rounds + 5; ++round) {
      const bool keep = round >= 5;  // the first rounds warm caches and the shader cache
      // The stage has already run when its time is passed in, so the warm-up rounds do the full
      // work and merely drop the result. With 100 rounds the loop runs 105 times and keeps 100
      // samples per label.
      auto record = [&](const char* name, double ms) {
        if (keep) t[name].push_back(ms);
      };
      record("memcpy of the 2vuy frame",
             timeMs([&] { std::memcpy(copy.data(), glRoad.fboYUVBuffer(), yuvBytes); }));
      record("memcpy of the BGRA frame",
             timeMs([&] { std::memcpy(copy.data(), image->cpuPixels()->data, bgraBytes); }));
      record("texture upload (preview)", timeMs([&] { image->upload(); }));
      {
        const auto saved = fw::OutputTarget::pushContex(glRoad.fboContext());
        record("GL: prepare", timeMs([&] { render->prepareOpenGL(glRoad.fboContext()); }));
        // Fills the target's BGRA buffer, which the read-back conversions and libswscale take as
        // their source further down. It therefore has to come before them in each round.
        record("GL: render + read back", timeMs([&] {
                 render->RenderCurrentImageIntoFBO(image.get(), true, glRoad.fbo(), glRoad.fboRGBBuffer(),
                                                   glRoad.fboRGBBufferSize(), glRoad.fboRGBBufferRowBytes());
               }));
        fw::OutputTarget::popContext(saved);
      }
      record("GL: convert read-back, 1 thread", timeMs([&] { (void)session1.transferImage(*rgb, *yuv); }));
      record("GL: convert read-back, 2 threads", timeMs([&] { (void)session2.transferImage(*rgb, *yuv); }));
      record("GL: convert read-back, default",
             timeMs([&] { (void)sessionDefault.transferImage(*rgb, *yuv); }));
      record("direct: convert slot, 1 thread", timeMs([&] { convertSlot(pool1); }));
      record("direct: convert slot, 2 threads", timeMs([&] { convertSlot(pool2); }));
      record("direct: convert slot, default", timeMs([&] { convertSlot(poolDefault); }));
      // Reads the same BGRA read-back as the conversions above but writes to a buffer of its own,
      // so the 2vuy picture that is sent next stays the one our converter made.
      record("libswscale, same conversion", timeMs([&] {
               const std::uint8_t* src[1] = {glRoad.fboRGBBuffer()};
               const int srcStride[1] = {int(glRoad.fboRGBBufferRowBytes())};
               std::uint8_t* dst[1] = {swsOut.data()};
               const int dstStride[1] = {s.width * 2};
               sws_scale(sws, src, srcStride, 0, s.height, dst, dstStride);
             }));
      // Sends what the last slot conversion left in the target's 2vuy buffer. The rate is given as
      // a fraction, 30000 / 1000 = 30 frames per second.
      record("send to one client", timeMs([&] {
               server.sendFrameWithSize(glRoad.fboYUVBuffer(), {size.width, size.height},
                                        fw::monotonicNanoseconds(), 30000, 1000);
             }));
      // As the application's camera road sends: what the client does not take at once goes out
      // from the stage's buffer.
      const auto sendFrom = [&server](const fw::OutputStage& stage) -> fw::FrameSend {
        // The server and the stage are captured by reference; both outlive the outputFrame call
        // that uses this function. The stage passed here must be the one doing the output, since
        // its keeper goes along with its own frame.
        return [&server, &stage](const unsigned char* frame, fw::FrameSize at, std::uint64_t timestamp,
                                 std::uint32_t numerator, std::uint32_t denominator) {
          server.sendFrameWithSize(frame, at, timestamp, numerator, denominator, stage.framePixelsKeeper());
        };
      };
      record("whole output step, GL road", timeMs([&] {
               glStage.outputFrame(context, std::uint32_t(s.width), std::uint32_t(s.height), image.get(),
                                   true, size, sendFrom(glStage));
             }));
      record("whole output step, direct road", timeMs([&] {
               direct.outputFrame(context, std::uint32_t(s.width), std::uint32_t(s.height), image.get(), true,
                                  size, sendFrom(direct));
             }));
      // Events are handled once per round and outside the timed calls, so their cost does not land
      // in a stage's figure.
      QApplication::processEvents();
    }
    sws_freeContext(sws);

    const double yuvCopy = median(t["memcpy of the 2vuy frame"]);
    const double bgraCopy = median(t["memcpy of the BGRA frame"]);
    std::printf("\n%dx%d%s\n", s.width, s.height,
                "                                  median      p99  x2vuy  xBGRA");
    // Fixes the order of the printed rows; walking the map would give them in alphabetical order.
    const char* order[] = {"memcpy of the 2vuy frame",
                           "memcpy of the BGRA frame",
                           "texture upload (preview)",
                           "GL: prepare",
                           "GL: render + read back",
                           "GL: convert read-back, 1 thread",
                           "GL: convert read-back, 2 threads",
                           "GL: convert read-back, default",
                           "direct: convert slot, 1 thread",
                           "direct: convert slot, 2 threads",
                           "direct: convert slot, default",
                           "libswscale, same conversion",
                           "send to one client",
                           "whole output step, GL road",
                           "whole output step, direct road"};
    for (const char* name : order) {
      // Both statistics sort a copy of the samples. With 100 of them the median is the one at
      // index 50 and the p99 the one at index 99, which is the slowest; fewer than 100 rounds also
      // give the slowest.
      const double m = median(t[name]);
      std::printf("  %-36s %8.3f %8.3f %6.1f %6.2f\n", name, m, percentile(t[name], 0.99),
                  yuvCopy > 0 ? m / yuvCopy : 0.0, bgraCopy > 0 ? m / bgraCopy : 0.0);
    }
    std::printf("  (buffers made: direct road %llu, GL road %llu)\n",
                static_cast<unsigned long long>(buffersDirect), static_cast<unsigned long long>(buffersGL));
  }
  // Counts over the whole run, so the warm-up rounds and the frames of all sizes are included.
  std::printf("  (client received %llu frames)\n", static_cast<unsigned long long>(drain.frames()));
}

}  // namespace bench
