#include "plugin/AutoOutput.h"

#include "plugin/ReopeningOutput.h"

namespace fw {

AutoOutput::AutoOutput(Settings settings, std::unique_ptr<V4L2Output> v4l2, PipeWireFactory makePipeWire,
                       LogFunction log)
    : settings_(std::move(settings)),
      v4l2_(std::move(v4l2)),
      makePipeWire_(std::move(makePipeWire)),
      log_(std::move(log)),
      pipeWireLog_(withoutRepeats(log_)) {}

AutoOutput::~AutoOutput() = default;

Status AutoOutput::open() {
  // Starts the watch before looking, so that a device added in between is an event.
  v4l2_->device().devicesChanged();
  choose();
  nextCheck_ = settings_.clock() + settings_.checkInterval;
  const OutputState now = state();
  if (now.open) return {};
  return Error{now.problem};
}

bool AutoOutput::pipeWireWorks() const { return pipeWire_ && pipeWire_->state().open; }

void AutoOutput::choose() {
  if (v4l2_->deviceExists()) {
    if (choice_ == Choice::V4L2) return;
    if (pipeWire_) {
      pipeWire_.reset();
      log_("automatic output: a V4L2 camera device is there now; the PipeWire node is withdrawn");
    }
    choice_ = Choice::V4L2;
    log_("automatic output: the V4L2 camera device");
    // A device that cannot be opened yet (held in another format) says why in its state and
    // is looked for again by the output itself.
    (void)v4l2_->open();
    return;
  }
  if (pipeWireWorks()) {
    choice_ = Choice::PipeWire;
    return;
  }
  pipeWire_ = makePipeWire_(pipeWireLog_);
  if (pipeWire_ && pipeWire_->open()) {
    choice_ = Choice::PipeWire;
    log_("automatic output: no V4L2 camera device, so the PipeWire camera node");
    return;
  }
  choice_ = Choice::None;
  // Neither: the V4L2 output's own attempt gives the sentence that says how to load the
  // module (and takes a device that came in the meantime).
  if (v4l2_->open()) {
    pipeWire_.reset();
    choice_ = Choice::V4L2;
    log_("automatic output: the V4L2 camera device");
  }
}

OutputFormat AutoOutput::format() const {
  formatChoice_ = choice_;
  if (choice_ == Choice::PipeWire) return pipeWire_->format();
  return v4l2_->format();
}

void AutoOutput::writeFrame(const std::uint8_t* picture) {
  const bool changed = v4l2_->device().devicesChanged();
  const auto now = settings_.clock();
  const bool working = choice_ == Choice::V4L2       ? v4l2_->state().open
                       : choice_ == Choice::PipeWire ? pipeWireWorks()
                                                     : false;
  // With a watch, a change of the devices is the only news while the choice works.
  const bool poll = !working || !v4l2_->device().watchesDevices();
  if (changed || (poll && now >= nextCheck_)) {
    nextCheck_ = now + settings_.checkInterval;
    choose();
  }
  // The picture was drawn for the output chosen when the camera last asked for the format.
  if (choice_ != formatChoice_) return;
  if (choice_ == Choice::V4L2)
    v4l2_->writeFrame(picture);
  else if (choice_ == Choice::PipeWire)
    pipeWire_->writeFrame(picture);
}

OutputState AutoOutput::state() const {
  if (choice_ == Choice::V4L2) return v4l2_->state();
  if (choice_ == Choice::PipeWire) return pipeWire_->state();
  OutputState none = v4l2_->state();
  none.open = false;
  if (none.problem.empty()) none.problem = "no camera output could be opened";
  return none;
}

std::vector<OutputState> AutoOutput::states() const {
  if (choice_ != Choice::None) return {state()};
  std::vector<OutputState> both{v4l2_->state()};
  both.front().open = false;
  if (pipeWire_) {
    both.push_back(pipeWire_->state());
  } else {
    OutputState pipeWire;
    pipeWire.kind = CameraOutputKind::PipeWire;
    pipeWire.problem =
        "PipeWire is not running for this user: start it with systemctl --user start pipewire "
        "wireplumber";
    both.push_back(pipeWire);
  }
  return both;
}

}  // namespace fw
