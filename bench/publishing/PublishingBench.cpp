// framewellsink at 1920x1080, 60 frames/s: CPU time per frame of a videotestsrc pipeline into
// framewellsink with one reader, beside the same pipeline into fakesink and a memcpy of the
// frame, all in this run. The reader takes each frame's notice and hands the slot back at once
// (it maps nothing); its thread's CPU time is measured on its own and taken out.
//
// Usage: framewell-bench-publishing [frames]   (GST_PLUGIN_PATH must name the plug-in's folder)

#include "platform/foundation/UniqueFd.h"
#include "platform/sharing/Protocol.h"
#include "platform/sharing/Wire.h"

#include <gst/gst.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

double cpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// CPU seconds of the whole process for one pipeline run to its end.
double runPipeline(const std::string& description) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (error != nullptr) {
    std::fprintf(stderr, "%s: %s\n", description.c_str(), error->message);
    std::exit(1);
  }
  const double before = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* m = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                             GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (m != nullptr && GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
    std::fprintf(stderr, "%s: pipeline error\n", description.c_str());
    std::exit(1);
  }
  if (m != nullptr) gst_message_unref(m);
  const double spent = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - before;
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return spent;
}

// A reader of source `id` that releases every slot as soon as its frame is announced.
class Reader {
 public:
  explicit Reader(std::string id) : id_(std::move(id)), thread_([this] { run(); }) {}
  ~Reader() { stop(); }
  // Ends the reader; its CPU time is known from then on.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t frames() const { return frames_; }
  double cpu() const { return cpu_; }

 private:
  void run() {
    const std::string path = fw::sharing::sourcesFolderPath() + "/" + id_ + ".sock";
    fw::UniqueFd fd;
    while (!stop_) {
      fd = fw::UniqueFd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
      if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    fw::sharing::MessageReader in;
    fw::sharing::MessageWriter out;
    out.queue(fw::sharing::MessageType::Hello, fw::sharing::HelloMessage{}.encode());
    const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    while (!stop_) {
      if (!out.flush(fd.get())) break;
      pollfd p{fd.get(), POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const auto stream = in.readFrom(fd.get());
      if (!stream || *stream != fw::sharing::MessageReader::Stream::Open) break;
      for (auto m = in.next(); m && *m; m = in.next()) {
        if ((*m)->type == fw::sharing::MessageType::Pool) in.takeFd();
        if ((*m)->type != fw::sharing::MessageType::Frame) continue;
        const auto frame = fw::sharing::FrameMessage::decode((*m)->payload);
        if (!frame) continue;
        out.queue(fw::sharing::MessageType::Release,
                  fw::sharing::ReleaseMessage{frame->generation, frame->slot}.encode());
        ++frames_;
      }
    }
    cpu_ = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
  }

  std::string id_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> frames_{0};
  std::atomic<double> cpu_{0};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
  const std::string source =
      "videotestsrc num-buffers=" + std::to_string(frames) +
      " pattern=smpte ! video/x-raw,format=BGRA,width=1920,height=1080,framerate=60/1 ! ";

  std::vector<std::uint8_t> from(1920 * 1080 * 4, 0x55), to(from.size());
  const double memcpyStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  for (int i = 0; i < frames; ++i) {
    from[std::size_t(i) % from.size()] = std::uint8_t(i);
    std::memcpy(to.data(), from.data(), from.size());
  }
  const double memcpyCpu = (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - memcpyStart) / frames;

  const double fakeCpu = runPipeline(source + "fakesink sync=true") / frames;
  Reader reader("bench-sink");
  const double withReader = runPipeline(source + "framewellsink source-id=bench-sink sync=true") / frames;
  reader.stop();
  const double readerCpu = reader.cpu() / frames;
  const double sinkCpu = withReader - readerCpu;
  std::printf("framewell-bench-publishing: %d frames of 1920x1080 BGRA at 60 frames/s\n", frames);
  std::printf("  memcpy of a frame          %7.3f ms CPU per frame\n", memcpyCpu * 1e3);
  std::printf("  videotestsrc ! fakesink     %7.3f ms CPU per frame\n", fakeCpu * 1e3);
  std::printf(
      "  videotestsrc ! framewellsink %7.3f ms CPU per frame (one reader took %llu frames; its own\n"
      "                                        %.3f ms per frame are not counted)\n",
      sinkCpu * 1e3, static_cast<unsigned long long>(reader.frames()), readerCpu * 1e3);
  std::printf("  framewellsink's own cost    %7.3f ms per frame = %.2f memcpys\n", (sinkCpu - fakeCpu) * 1e3,
              (sinkCpu - fakeCpu) / memcpyCpu);
  return 0;
}
