/*
 * Keeps camera outputs fed with pictures while the connection to the frame server comes and goes.
 * run() is a single loop that connects, reports state, waits for an event or a deadline, and
 * writes on the pacer's tick. showFrame checks a received frame and scales it into each slot's
 * picture, and writeAll hands those pictures on, so a tick without a new frame repeats the last.
 * Losing the server sets lost_ and lostAt_; the loop swaps in the "no source" picture once the
 * delay has passed. The members have no lock, so one thread must drive it all.
 */
#include "plugin/Camera.h"

#include <algorithm>
#include <cmath>
#include <poll.h>

namespace fw {

namespace {

// Frames larger than this are refused before any arithmetic on their size.
constexpr double kMaxSide = 16384.0;

}  // namespace

CameraStatus cameraStatus(const std::vector<OutputState>& outputs) {
  CameraStatus status;
  bool anyOpen = false, anyUnknown = false;
  std::uint64_t known = 0;
  std::string problem;
  for (const OutputState& output : outputs) {
    if (!output.open) {
      // Keeps the first problem that has text, so a failed output without one does not hide a
      // later reason.
      if (problem.empty()) problem = output.problem;
      continue;
    }
    anyOpen = true;
    if (output.readers)
      known += *output.readers;
    else
      anyUnknown = true;
  }
  if (!anyOpen) {
    status.state = CameraState::Failed;
    status.readers = 0;
    status.message = problem.empty() ? "no camera output could be opened" : problem;
    return status;
  }
  // Unknown wins only when no reader was counted: 2 readers on one output and an unknown count on
  // another report 2, while 0 and unknown report unknown. The sum is kept in 64 bits and capped,
  // so narrowing it cannot wrap it to a small number.
  status.readers = anyUnknown && known == 0
                       ? kReadersUnknown
                       : static_cast<std::uint32_t>(std::min<std::uint64_t>(known, 0xFFFFFFFEu));
  status.state =
      status.readers != kReadersUnknown && status.readers > 0 ? CameraState::InUse : CameraState::Ready;
  return status;
}

CameraOutputStatus outputStatus(const OutputState& output) {
  CameraOutputStatus status;
  status.kind = output.kind;
  status.name = output.name;
  if (!output.open) {
    status.state = CameraState::Failed;
    status.readers = 0;
    status.message = output.problem;
  } else if (output.readers) {
    status.readers = *output.readers;
    status.state = status.readers > 0 ? CameraState::InUse : CameraState::Ready;
  } else {
    // An output that cannot tell is reported as unknown rather than as 0 readers, which would
    // claim that nobody is watching.
    status.readers = kReadersUnknown;
    status.state = CameraState::Ready;
  }
  return status;
}

// The initialisers read settings_, not the moved-from parameter, which works because settings_ is
// declared first. Each slot gets its "no source" picture here through refreshFormat, so a tick
// before the first frame has something to write.
Camera::Camera(Settings settings, std::vector<std::unique_ptr<CameraOutput>> outputs, LogFunction log,
               Connector connect)
    : settings_(std::move(settings)),
      log_(std::move(log)),
      connect_(std::move(connect)),
      throttle_(settings_.log.burst, settings_.log.interval, settings_.log.clock),
      pacer_(settings_.rate),
      reconnectDelay_(settings_.reconnectInterval) {
  for (auto& output : outputs) {
    Slot slot;
    slot.output = std::move(output);
    slots_.push_back(std::move(slot));
  }
  for (Slot& slot : slots_) {
    refreshFormat(slot);
    keepFrame_ = keepFrame_ || slot.output->formatFollowsReaders();
  }
}

Camera::~Camera() = default;

// Asks the output for its layout and rebuilds the slot's picture when that changed. It must run
// before a picture is drawn or written: the buffer has to match the layout, and AutoOutput drops a
// picture if its choice has changed since its last format() call.
void Camera::refreshFormat(Slot& slot) {
  const OutputFormat now = slot.output->format();
  // An empty picture means first use, so a layout equal to the default one still gets its buffer.
  if (now == slot.format && !slot.picture.empty()) return;
  slot.format = now;
  slot.picture.assign(now.frameBytes(), 0);
  // A reader that chose another size sees the current frame at once, not only once the next
  // one comes (a still source may send none).
  if (!showingNoSource_ && !lastFrame_.empty() &&
      slot.scaler.scaleInto(lastFrame_.data(), lastWidth_ * 2, static_cast<int>(lastWidth_),
                            static_cast<int>(lastHeight_), slot.picture.data(), now.stride, now.pixels,
                            now.width, now.height))
    return;
  // Also reached when no frame was kept or the scaler refused it, so the new buffer does not go
  // out as zeros.
  drawNoSource(slot.picture.data(), now);
}

void Camera::drawNoSource(std::uint8_t* picture, const OutputFormat& format) {
  fillColour(picture, format.stride, format.pixels, format.width, format.height, 40, 128, 128);
  // A lighter outline one twentieth of the height in from the edges.
  const int inset = std::max(2, format.height / 20) & ~1;
  // Clearing the low bit keeps the offsets even, so the bars start on whole 4:2:2 pairs. At a
  // height of 1080 the inset is 54 and the thickness 6; at 360 they are 18 and 2.
  const int thickness = std::max(2, format.height / 180) & ~1;
  const int left = inset, right = format.width - inset, top = inset, bottom = format.height - inset;
  // Too small for two bars in each direction: the plain grey fill stays as the picture.
  if (right - left < 2 * thickness || bottom - top < 2 * thickness) return;
  auto row = [&](int y) { return picture + static_cast<std::size_t>(y) * format.stride; };
  for (int y = top; y < top + thickness; ++y)
    fillColour(row(y) + std::size_t(left) * 2, format.stride, format.pixels, right - left, 1, 96, 128, 128);
  for (int y = bottom - thickness; y < bottom; ++y)
    fillColour(row(y) + std::size_t(left) * 2, format.stride, format.pixels, right - left, 1, 96, 128, 128);
  // The side bars leave out the rows that the top and bottom bars already cover.
  for (int y = top + thickness; y < bottom - thickness; ++y) {
    fillColour(row(y) + std::size_t(left) * 2, format.stride, format.pixels, thickness, 1, 96, 128, 128);
    fillColour(row(y) + std::size_t(right - thickness) * 2, format.stride, format.pixels, thickness, 1, 96,
               128, 128);
  }
}

// Validates a frame and scales it into each slot's picture; on false the pictures are as they
// were. Nothing goes to the outputs here, because handle() decides when to write.
bool Camera::showFrame(const ReceivedFrame& frame) {
  // The server's sizes are doubles; the pixel component holds trunc(w) x trunc(h) pairs of
  // bytes. Check both before trusting either.
  if (!(frame.width >= 0.0 && frame.width <= kMaxSide && frame.height >= 0.0 && frame.height <= kMaxSide)) {
    // Not-a-number lands here too: each comparison with it is false, and the condition is negated.
    note("refused frame", "a frame of " + std::to_string(frame.width) + " x " + std::to_string(frame.height) +
                              " pixels is refused");
    return false;
  }
  const auto width = static_cast<std::size_t>(frame.width);
  const auto height = static_cast<std::size_t>(frame.height);
  // With both sides at most 16384 the product is at most 536,870,912, so it cannot overflow. A
  // 1920 x 1080 frame needs 4,147,200 bytes; extra bytes are accepted and ignored.
  if (width == 0 || height == 0 || frame.pixels.size() < width * height * 2) {
    note("refused frame", "a frame of " + std::to_string(width) + "x" + std::to_string(height) + " with " +
                              std::to_string(frame.pixels.size()) + " bytes of pixels is refused");
    return false;
  }
  if (width != frameWidth_ || height != frameHeight_) {
    frameWidth_ = width;
    frameHeight_ = height;
    note("frames of", "frames of " + std::to_string(width) + "x" + std::to_string(height) + " arrive");
  }
  const std::uint8_t* pixels = frame.pixels.data();
  std::size_t drawnWidth = width, drawnHeight = height;
  if (width == 1) {
    // A row of one pixel holds its Cb and Y' only. Doubled both ways, each pixel becomes a whole
    // pair (with a neutral Cr) on two rows, which scales like any other frame, aspect kept.
    pair_.resize(height * 8);
    for (std::size_t row = 0; row < height; ++row) {
      const std::uint8_t cb = pixels[row * 2], y = pixels[row * 2 + 1];
      const std::uint8_t doubled[8] = {cb, y, 128, y, cb, y, 128, y};
      std::copy(doubled, doubled + 8, pair_.begin() + static_cast<std::ptrdiff_t>(row * 8));
    }
    pixels = pair_.data();
    // A 1 x 3 frame is drawn as 2 x 6: three pixels of 8 bytes each make six rows of 4 bytes.
    drawnWidth = 2;
    drawnHeight = height * 2;
  }
  // Kept, as drawn, for an output whose readers may change its size before the next frame; the
  // copy reuses its buffer.
  if (keepFrame_) {
    lastFrame_.assign(pixels, pixels + drawnWidth * drawnHeight * 2);
    lastWidth_ = drawnWidth;
    lastHeight_ = drawnHeight;
  }
  for (Slot& slot : slots_) {
    refreshFormat(slot);
    slot.scaler.scaleInto(pixels, drawnWidth * 2, static_cast<int>(drawnWidth), static_cast<int>(drawnHeight),
                          slot.picture.data(), slot.format.stride, slot.format.pixels, slot.format.width,
                          slot.format.height);
  }
  return true;
}

// Draws after refreshFormat, which may just have put the last frame back into a resized picture.
// The caller then sets showingNoSource_, so that later layout changes redraw this picture and not
// the old frame.
void Camera::showNoSource() {
  for (Slot& slot : slots_) {
    refreshFormat(slot);
    drawNoSource(slot.picture.data(), slot.format);
  }
}

void Camera::writeAll() {
  for (Slot& slot : slots_) {
    if (slot.output->finished()) continue;
    // An output that opened again may hold another layout now.
    refreshFormat(slot);
    slot.output->writeFrame(slot.picture.data());
  }
}

// When earlier lines of the same key were held back, their count is written first, so the log
// shows the gap.
void Camera::note(std::string_view key, const std::string& line) {
  const LogThrottle::Admission admission = throttle_.admit(key);
  if (admission.heldBack != 0)
    log_("(" + std::to_string(admission.heldBack) + " more lines like \"" + std::string(key) +
         " ...\" in the last " + std::to_string(throttle_.interval().count() / 1000) + " s)");
  if (admission.write) log_(line);
}

// note() gives a count only when another line of that key comes; this writes the counts without
// waiting for one.
void Camera::flushHeldBack() {
  for (const LogThrottle::HeldBack& held : throttle_.takeHeldBack())
    log_("(" + std::to_string(held.count) + " more lines like \"" + held.key + " ...\" in the last " +
         std::to_string(throttle_.interval().count() / 1000) + " s)");
}

void Camera::connectIfDue(Clock::time_point now) {
  if (client_ || now < nextAttempt_) return;
  Expected<std::unique_ptr<FrameProtocolClient>> connected = connect_(settings_.serviceName);
  // A null client without an error is treated as no server as well, just without a reason in the
  // log.
  if (connected && *connected) {
    client_ = std::move(*connected);
    // These flags belong to one connection. Clearing them makes reportState send to the new server
    // at once, and makes that server deliver a good frame of its own before it counts as working.
    gotFrame_ = false;
    stateSent_ = false;
    reportedWaiting_ = false;
    note("registered", "registered with the frame server \"" + settings_.serviceName + "\"");
    return;
  }
  // One line per wait: attempts repeat every reconnectInterval, and the flag is cleared again by a
  // new connection or a loss.
  if (!reportedWaiting_) {
    const std::string why = connected ? std::string() : ": " + connected.error().message;
    log_("waiting for the frame server \"" + settings_.serviceName + "\"" + why);
  }
  reportedWaiting_ = true;
  nextAttempt_ = now + settings_.reconnectInterval;
}

void Camera::endConnection(Clock::time_point now) {
  client_.reset();
  draining_ = false;
  // A server that takes registrations and ends them without a frame is asked less and less
  // often; a working one that stopped is followed at once.
  if (gotFrame_) {
    reconnectDelay_ = settings_.reconnectInterval;
    nextAttempt_ = now;
  } else {
    // The delay is used before it is doubled: with the default settings the waits are 100, 200,
    // 400, 800, 1600 and then 2000 ms. Registering does not reset it; a good frame does.
    nextAttempt_ = now + reconnectDelay_;
    reconnectDelay_ = std::min(reconnectDelay_ * 2, settings_.maxReconnectInterval);
  }
}

void Camera::lose(const std::string& key, const std::string& why, Clock::time_point now) {
  note(key, why);
  // Keeps the time of the first loss. Otherwise a server that registers and closes again without a
  // frame would keep pushing the "no source" picture back.
  if (!lost_) lostAt_ = now;
  lost_ = true;
  reportedWaiting_ = false;
  endConnection(now);
}

void Camera::reportState(Clock::time_point now) {
  if (!client_) return;
  std::vector<OutputState> states;
  for (const Slot& slot : slots_) {
    const std::vector<OutputState> some = slot.output->states();
    states.insert(states.end(), some.begin(), some.end());
  }
  CameraStatus status = cameraStatus(states);
  for (const OutputState& state : states) status.outputs.push_back(outputStatus(state));
  if (stateSent_ && status == sentStatus_) return;
  // A change inside the interval is not queued. The state is gathered afresh on each call, so a
  // reader that comes and goes between two messages may not be reported.
  if (stateSent_ && now < stateSentAt_ + settings_.stateInterval) return;  // sent soon, once due
  // A failed send has ended the connection, and the next event reports that with the same
  // reason: a line here would say it twice.
  if (!client_->sendState(status)) return;
  stateSent_ = true;
  sentStatus_ = status;
  stateSentAt_ = now;
}

void Camera::handle(const FrameProtocolClient::Event& event, Clock::time_point now) {
  switch (event.kind) {
    case FrameProtocolClient::EventKind::Frame:
      // The picture still waiting for its tick goes out first, or this frame would replace it.
      if (event.frame != nullptr && pacer_.pictureBeforeFrame(now)) writeAll();
      // A refused frame changes none of the flags below, so a server that sends nothing else is
      // still asked less and less often once its connections end.
      if (event.frame == nullptr || !showFrame(*event.frame)) return;
      gotFrame_ = true;
      reconnectDelay_ = settings_.reconnectInterval;
      lost_ = false;
      showingNoSource_ = false;
      if (pacer_.frameArrived(now)) writeAll();
      return;
    case FrameProtocolClient::EventKind::Disconnect:
      note("stopped", "the frame server stopped; waiting for the next one");
      if (!lost_) lostAt_ = now;
      lost_ = true;
      // The client stays open for now. It is dropped when it reports Closed or when run() sees
      // drainUntil_ pass, and until then connectIfDue makes no new attempt.
      draining_ = true;
      drainUntil_ = now + settings_.disconnectDrain;
      return;
    case FrameProtocolClient::EventKind::Closed:
      if (draining_) {
        // The end that the disconnect notice announced.
        reportedWaiting_ = false;
        endConnection(now);
        return;
      }
      lose("the connection to the frame server closed",
           "the connection to the frame server closed" +
               (event.error.empty() ? std::string() : ": " + event.error) + "; waiting for the next server",
           now);
      return;
    case FrameProtocolClient::EventKind::Timeout:
      return;
  }
}

int Camera::run(const std::atomic<bool>& stop) {
  auto allFinished = [this] {
    // Without this test an empty list would count as finished, since all_of is true for no
    // elements; a camera with no outputs runs until `stop`.
    return !slots_.empty() &&
           std::all_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.output->finished(); });
  };
  lostAt_ = Clock::now();
  pacer_.start(Clock::now());
  auto nextFlush = Clock::now() + settings_.log.interval;

  while (!stop.load() && !allFinished()) {
    auto now = Clock::now();
    if (draining_ && now >= drainUntil_) endConnection(now);
    // Connecting comes before reporting, so a new server is told the state in the same pass.
    connectIfDue(now);
    reportState(now);

    // Read again, because connecting and sending may have taken time that the wait must not add
    // to.
    now = Clock::now();
    auto wakeAt = std::min(pacer_.nextTick(), nextFlush);
    if (!client_) wakeAt = std::min(wakeAt, nextAttempt_);
    if (draining_) wakeAt = std::min(wakeAt, drainUntil_);
    if (lost_ && !showingNoSource_) wakeAt = std::min(wakeAt, lostAt_ + settings_.noSourceDelay);
    if (client_ && stateSent_) wakeAt = std::min(wakeAt, stateSentAt_ + settings_.stateInterval);
    // Rounded up, and at least a millisecond: a zero time-out would spin while a deadline is due.
    const auto timeout = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now),
                                    std::chrono::milliseconds(1), std::chrono::milliseconds(1000));

    if (client_)
      handle(client_->next(timeout), Clock::now());
    else
      ::poll(nullptr, 0, static_cast<int>(timeout.count()));

    now = Clock::now();
    // showingNoSource_ limits the drawing to once per loss; the next good frame clears both flags.
    if (lost_ && !showingNoSource_ && now >= lostAt_ + settings_.noSourceDelay) {
      showNoSource();
      showingNoSource_ = true;
    }
    // Comes after the swap above, so a "no source" picture that has just fallen due goes out on
    // this tick and not one later.
    if (now >= pacer_.nextTick()) {
      pacer_.tick(now);
      writeAll();
    }
    if (now >= nextFlush) {
      flushHeldBack();
      nextFlush = now + settings_.log.interval;
    }
  }
  // The loop flushes once per log interval, so counts gathered since the last flush would be lost
  // without this call.
  flushHeldBack();
  log_("stopping");
  return 0;
}

}  // namespace fw
