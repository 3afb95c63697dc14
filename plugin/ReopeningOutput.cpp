#include "plugin/ReopeningOutput.h"

#include <mutex>

namespace fw {

LogFunction withoutRepeats(LogFunction log) {
  // Shared with every output made, whose own threads may log after the maker is gone.
  struct Last {
    std::mutex mutex;
    std::string line;
  };
  return [last = std::make_shared<Last>(), log = std::move(log)](const std::string& line) {
    {
      std::lock_guard lock(last->mutex);
      if (line == last->line) return;
      last->line = line;
    }
    log(line);
  };
}

ReopeningOutput::ReopeningOutput(Settings settings, Factory make, LogFunction log)
    : settings_(std::move(settings)), make_(std::move(make)), log_(withoutRepeats(std::move(log))) {}

ReopeningOutput::~ReopeningOutput() = default;

Status ReopeningOutput::attempt() {
  output_.reset();  // one node at a time
  output_ = make_(log_);
  ++generation_;
  nextAttempt_ = settings_.clock() + settings_.retryInterval;
  return output_->open();
}

Status ReopeningOutput::open() { return attempt(); }

OutputFormat ReopeningOutput::format() const {
  formatGeneration_ = generation_;
  return output_ ? output_->format() : OutputFormat{};
}

OutputState ReopeningOutput::state() const {
  if (output_) return output_->state();
  OutputState none;
  none.problem = "the camera output was not opened";
  return none;
}

void ReopeningOutput::writeFrame(const std::uint8_t* picture) {
  if (!output_ || !output_->state().open) {
    if (settings_.clock() < nextAttempt_) return;
    if (!attempt()) return;
  }
  // A picture drawn for the output before this one may have another layout.
  if (formatGeneration_ != generation_) return;
  output_->writeFrame(picture);
}

}  // namespace fw
