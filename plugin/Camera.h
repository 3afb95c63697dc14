#pragma once

// The camera: a client of the frame server that registers under the plug-in service name,
// fits every frame it receives into each output's picture and hands it over at the camera's
// rate (FramePacer). When the server stops, the connection breaks or no server is there, it
// waits and registers again with the next server; meanwhile the outputs keep getting the last
// picture at the camera's rate, so that readers never time out. It tells each server its
// state (ready, in use, failed with the reason) after registering and whenever that changes.

#include "output/client/FrameProtocolClient.h"
#include "platform/foundation/LogThrottle.h"
#include "plugin/CameraOutput.h"
#include "plugin/FramePacer.h"
#include "platform/video/Scale.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fw {

// The state message for a set of outputs (CameraStatus, output/protocol/CameraState.h): what
// CameraState, reader count and message the server is told. Failed (with the first output's
// problem) when none is open; In use when an output that can tell has readers; Ready otherwise.
CameraStatus cameraStatus(const std::vector<OutputState>& outputs);
// One output's part of the state message: Failed (with its problem) when it is not open, In
// use when it can tell it has readers, Ready otherwise.
CameraOutputStatus outputStatus(const OutputState& output);

class Camera {
 public:
  using Connector =
      std::function<Expected<std::unique_ptr<FrameProtocolClient>>(const std::string& serviceName)>;

  struct Settings {
    std::string serviceName;
    int rate = 30;  // pictures per second, repeating the last one when frames stop
    // Between server attempts while there is none.
    std::chrono::milliseconds reconnectInterval{100};
    // A server that ends registrations without sending a frame is tried again after a delay
    // that starts at reconnectInterval and doubles up to this; a good frame resets it.
    std::chrono::milliseconds maxReconnectInterval{2000};
    // How long the last frame stays up after the server went away before the "no source"
    // picture replaces it; covers Framewell switching sources.
    std::chrono::milliseconds noSourceDelay{2000};
    // After a server's disconnect notice, how long to wait for it to close the connection
    // before registering again: registering sooner could reach the stopping server once more.
    std::chrono::milliseconds disconnectDrain{1000};
    // The least time between two state messages to one server.
    std::chrono::milliseconds stateInterval{250};
    // Repeated diagnostics: this many lines of a kind per interval, then a count.
    LogThrottleSettings log{.burst = 5};
  };

  // `outputs` have been opened (a V4L2 output may have failed to and keeps trying).
  // `connect` registers with a server (normally FrameProtocolClient::open); it is called on
  // the thread of run(). An error means that no server holds the name: asked again after
  // reconnectInterval. A server that was reached and ended the connection without a frame,
  // however early (its client reports Closed), is asked again after the growing delay.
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
  using Clock = std::chrono::steady_clock;

  bool showFrame(const ReceivedFrame& frame);
  void showNoSource();
  void writeAll();
  void refreshFormat(Slot& slot);
  void connectIfDue(Clock::time_point now);
  void handle(const FrameProtocolClient::Event& event, Clock::time_point now);
  void lose(const std::string& key, const std::string& why, Clock::time_point now);
  void endConnection(Clock::time_point now);
  void reportState(Clock::time_point now);
  // Writes `line` unless lines of kind `key` come too often (then counts them).
  void note(std::string_view key, const std::string& line);
  void flushHeldBack();

  Settings settings_;
  std::vector<Slot> slots_;
  LogFunction log_;
  Connector connect_;
  LogThrottle throttle_;
  FramePacer pacer_;
  std::unique_ptr<FrameProtocolClient> client_;
  std::size_t frameWidth_ = 0, frameHeight_ = 0;  // of the last frame shown, to report changes
  std::vector<std::uint8_t> pair_;                // a one-pixel-wide frame doubled into whole pairs
  // The last frame as drawn (UYVY, rows back to back), for outputs whose size follows readers.
  std::vector<std::uint8_t> lastFrame_;
  std::size_t lastWidth_ = 0, lastHeight_ = 0;
  bool keepFrame_ = false;  // an output's size follows its readers

  // Connection state.
  Clock::time_point nextAttempt_{};
  std::chrono::milliseconds reconnectDelay_;
  bool gotFrame_ = false;  // the current connection delivered a good frame
  bool draining_ = false;  // the server said it stops; waiting for it to close
  Clock::time_point drainUntil_{};
  bool reportedWaiting_ = false;

  // What the readers see.
  bool lost_ = true;  // no server sending; none yet, so "no source" from the start
  Clock::time_point lostAt_{};
  bool showingNoSource_ = true;

  // What the server was told.
  bool stateSent_ = false;
  CameraStatus sentStatus_;
  Clock::time_point stateSentAt_{};
};

}  // namespace fw
