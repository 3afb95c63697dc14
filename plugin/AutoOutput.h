#pragma once

#include "plugin/CameraOutput.h"
#include "plugin/V4L2Output.h"

#include <chrono>
#include <functional>
#include <memory>

namespace fw {

// The camera's automatic choice of output: the V4L2 device while one with the camera's label
// (or the named device) exists, otherwise the PipeWire node while a PipeWire daemon runs.
// Never both at once, so that no program lists the camera twice. The choice is made again
// when a video node appears or goes (watched through the device seam), and at least every
// `checkInterval` where the seam cannot watch or while neither output works: a loopback device
// set up while the camera runs is taken without a restart, and the PipeWire node withdrawn.
class AutoOutput final : public CameraOutput {
 public:
  // Makes a PipeWire output that logs through the function it is given.
  using PipeWireFactory = std::function<std::unique_ptr<CameraOutput>(LogFunction)>;

  struct Settings {
    std::chrono::milliseconds checkInterval{3000};
    SteadyClock clock = std::chrono::steady_clock::now;
  };

  AutoOutput(Settings settings, std::unique_ptr<V4L2Output> v4l2, PipeWireFactory makePipeWire,
             LogFunction log);
  ~AutoOutput() override;

  // Chooses. Fails, saying why, when neither output can take pictures now; it keeps looking.
  Status open() override;
  OutputFormat format() const override;
  bool formatFollowsReaders() const override { return true; }
  void writeFrame(const std::uint8_t* picture) override;
  OutputState state() const override;
  // The chosen output's state; both, failed, while neither works.
  std::vector<OutputState> states() const override;

  enum class Choice { None, V4L2, PipeWire };
  Choice choice() const { return choice_; }

 private:
  void choose();
  bool pipeWireWorks() const;

  Settings settings_;
  std::unique_ptr<V4L2Output> v4l2_;
  PipeWireFactory makePipeWire_;
  LogFunction log_;
  // What the PipeWire outputs log, without a line that repeats the one before (a daemon that
  // is not there is tried every few seconds, and said once).
  LogFunction pipeWireLog_;
  std::unique_ptr<CameraOutput> pipeWire_;
  Choice choice_ = Choice::None;
  // The choice when the camera last asked for the format: what its next picture is drawn for.
  mutable Choice formatChoice_ = Choice::None;
  std::chrono::steady_clock::time_point nextCheck_{};
};

}  // namespace fw
