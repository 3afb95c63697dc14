#pragma once

#include "plugin/CameraOutput.h"

#include <chrono>
#include <functional>
#include <memory>

namespace fw {

// An output made again while it does not work: a PipeWire node whose daemon is not running
// yet, or stopped (an update restarts it). Each attempt makes a new output; between attempts
// the failed one tells what is wrong, and pictures are dropped. A line its outputs log is not
// written again while it repeats the one before.
class ReopeningOutput final : public CameraOutput {
 public:
  using Factory = std::function<std::unique_ptr<CameraOutput>(LogFunction)>;

  struct Settings {
    std::chrono::milliseconds retryInterval{3000};
    SteadyClock clock = std::chrono::steady_clock::now;
  };

  ReopeningOutput(Settings settings, Factory make, LogFunction log);
  ~ReopeningOutput() override;

  // The first attempt; fails, saying why, when it did not work (the next comes later).
  Status open() override;
  OutputFormat format() const override;
  bool formatFollowsReaders() const override { return true; }
  void writeFrame(const std::uint8_t* picture) override;
  OutputState state() const override;
  std::vector<OutputState> states() const override { return {state()}; }

 private:
  Status attempt();

  Settings settings_;
  Factory make_;
  LogFunction log_;
  std::unique_ptr<CameraOutput> output_;
  std::chrono::steady_clock::time_point nextAttempt_{};
  // Which output the camera's next picture is drawn for: the one whose format it asked.
  unsigned generation_ = 0;
  mutable unsigned formatGeneration_ = 0;
};

// The same filter for repeated lines, for other outputs that are made again and again.
LogFunction withoutRepeats(LogFunction log);

}  // namespace fw
