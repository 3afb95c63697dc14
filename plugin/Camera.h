#pragma once

// The camera: a client of the frame server that registers under the plug-in service name,
// fits every frame it receives into each output's picture and hands it over. When the server
// stops, the connection breaks or no server is there, it waits and registers again with the
// next server; meanwhile the outputs keep getting the last picture at the camera's rate, so
// that readers never time out.

#include "output/client/FrameProtocolClient.h"
#include "plugin/CameraOutput.h"
#include "platform/video/Scale.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fw {

class Camera {
 public:
  using Connector =
      std::function<std::unique_ptr<FrameProtocolClient>(const std::string& serviceName, std::string* error)>;

  struct Settings {
    std::string serviceName;
    int rate = 30;  // pictures per second at least, repeating the last one when frames stop
    // Between server attempts while there is none.
    std::chrono::milliseconds reconnectInterval{100};
    // How long the last frame stays up after the server went away before the "no source"
    // picture replaces it; covers Framewell switching sources.
    std::chrono::milliseconds noSourceDelay{2000};
    // After a server's disconnect notice, how long to wait for it to close the connection
    // before registering again: registering sooner could reach the stopping server once more.
    std::chrono::milliseconds disconnectDrain{1000};
  };

  // `outputs` must all have been opened. `connect` registers with a server (normally
  // FrameProtocolClient::connect); it is called on the thread of run().
  Camera(Settings settings, std::vector<std::unique_ptr<CameraOutput>> outputs, LogFunction log,
         Connector connect);
  ~Camera();

  // Runs until `stop` becomes true (checked at least once per picture interval) or every
  // output has finished. Returns the process exit code: 0.
  int run(const std::atomic<bool>& stop);

  // The "no source" picture: dark grey with a lighter frame, so that a reader can tell it from
  // a broken (black or green) camera.
  static void drawNoSource(std::uint8_t* picture, const OutputFormat& format);

 private:
  struct Slot {
    std::unique_ptr<CameraOutput> output;
    OutputFormat format;
    std::vector<std::uint8_t> picture;
    FrameScaler scaler;
  };

  void showFrame(const ReceivedFrame& frame);
  void showNoSource();
  void writeAll();
  void refreshFormat(Slot& slot);

  Settings settings_;
  std::vector<Slot> slots_;
  LogFunction log_;
  Connector connect_;
  std::size_t frameWidth_ = 0, frameHeight_ = 0;  // of the last frame shown, to report changes
};

}  // namespace fw
