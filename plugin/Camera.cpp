#include "plugin/Camera.h"

#include <algorithm>
#include <cmath>
#include <poll.h>

namespace fw {

namespace {

using Clock = std::chrono::steady_clock;

// Frames larger than this are refused before any arithmetic on their size.
constexpr double kMaxSide = 16384.0;

}  // namespace

Camera::Camera(Settings settings, std::vector<std::unique_ptr<CameraOutput>> outputs, LogFunction log,
               Connector connect)
    : settings_(std::move(settings)), log_(std::move(log)), connect_(std::move(connect)) {
  for (auto& output : outputs) {
    Slot slot;
    slot.output = std::move(output);
    slots_.push_back(std::move(slot));
  }
  for (Slot& slot : slots_) refreshFormat(slot);
}

Camera::~Camera() = default;

void Camera::refreshFormat(Slot& slot) {
  const OutputFormat now = slot.output->format();
  if (now.width == slot.format.width && now.height == slot.format.height &&
      now.stride == slot.format.stride && now.pixels == slot.format.pixels && !slot.picture.empty())
    return;
  slot.format = now;
  slot.picture.assign(now.frameBytes(), 0);
  drawNoSource(slot.picture.data(), now);
}

void Camera::drawNoSource(std::uint8_t* picture, const OutputFormat& format) {
  fillColour(picture, format.stride, format.pixels, format.width, format.height, 40, 128, 128);
  // A lighter outline one twentieth of the height in from the edges.
  const int inset = std::max(2, format.height / 20) & ~1;
  const int thickness = std::max(2, format.height / 180) & ~1;
  const int left = inset, right = format.width - inset, top = inset, bottom = format.height - inset;
  if (right - left < 2 * thickness || bottom - top < 2 * thickness) return;
  auto row = [&](int y) { return picture + static_cast<std::size_t>(y) * format.stride; };
  for (int y = top; y < top + thickness; ++y)
    fillColour(row(y) + left * 2, format.stride, format.pixels, right - left, 1, 96, 128, 128);
  for (int y = bottom - thickness; y < bottom; ++y)
    fillColour(row(y) + left * 2, format.stride, format.pixels, right - left, 1, 96, 128, 128);
  for (int y = top + thickness; y < bottom - thickness; ++y) {
    fillColour(row(y) + left * 2, format.stride, format.pixels, thickness, 1, 96, 128, 128);
    fillColour(row(y) + (right - thickness) * 2, format.stride, format.pixels, thickness, 1, 96, 128, 128);
  }
}

void Camera::showFrame(const ReceivedFrame& frame) {
  // The server's sizes are doubles; the pixel component holds trunc(w) x trunc(h) pairs of
  // bytes. Check both before trusting either.
  if (!(frame.width >= 0.0 && frame.width <= kMaxSide && frame.height >= 0.0 && frame.height <= kMaxSide))
    return;
  const auto width = static_cast<std::size_t>(frame.width);
  const auto height = static_cast<std::size_t>(frame.height);
  if (width == 0 || height == 0 || frame.pixels.size() < width * height * 2) return;
  if (width != frameWidth_ || height != frameHeight_) {
    frameWidth_ = width;
    frameHeight_ = height;
    log_("frames of " + std::to_string(width) + "x" + std::to_string(height) + " arrive");
  }
  for (Slot& slot : slots_) {
    refreshFormat(slot);
    slot.scaler.scaleInto(frame.pixels.data(), width * 2, static_cast<int>(width), static_cast<int>(height),
                          slot.picture.data(), slot.format.stride, slot.format.pixels, slot.format.width,
                          slot.format.height);
  }
}

void Camera::showNoSource() {
  for (Slot& slot : slots_) {
    refreshFormat(slot);
    drawNoSource(slot.picture.data(), slot.format);
  }
}

void Camera::writeAll() {
  for (Slot& slot : slots_) {
    if (slot.output->finished()) continue;
    refreshFormat(slot);
    slot.output->writeFrame(slot.picture.data());
  }
}

int Camera::run(const std::atomic<bool>& stop) {
  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / std::max(1, settings_.rate);
  std::unique_ptr<FrameProtocolClient> client;
  auto nextAttempt = Clock::now();
  auto nextPicture = Clock::now();
  // Since when no server has been sending; none yet, so "no source" from the start.
  bool lost = true;
  auto lostAt = Clock::now();
  bool showingNoSource = true;
  bool reportedWaiting = false;
  bool draining = false;  // the server said it stops; waiting for it to close
  auto drainUntil = Clock::now();

  auto allFinished = [this] {
    return !slots_.empty() &&
           std::all_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.output->finished(); });
  };
  auto lose = [&](const std::string& why) {
    log_(why);
    client.reset();
    draining = false;
    lost = true;
    lostAt = Clock::now();
    nextAttempt = Clock::now();  // the next server may be there already
    reportedWaiting = false;
  };

  while (!stop.load() && !allFinished()) {
    auto now = Clock::now();
    if (draining && now >= drainUntil) {
      client.reset();
      draining = false;
      nextAttempt = now;
    }
    if (!client && now >= nextAttempt) {
      std::string error;
      client = connect_(settings_.serviceName, &error);
      if (client) {
        log_("registered with the frame server \"" + settings_.serviceName + "\"");
        reportedWaiting = false;
      } else {
        if (!reportedWaiting)
          log_("waiting for the frame server \"" + settings_.serviceName + "\"" +
               (error.empty() ? std::string() : ": " + error));
        reportedWaiting = true;
        nextAttempt = now + settings_.reconnectInterval;
      }
    }

    now = Clock::now();
    auto wakeAt = nextPicture;
    if (!client) wakeAt = std::min(wakeAt, nextAttempt);
    if (draining) wakeAt = std::min(wakeAt, drainUntil);
    if (lost && !showingNoSource) wakeAt = std::min(wakeAt, lostAt + settings_.noSourceDelay);
    // At least a millisecond: a zero time-out would spin while a deadline is just due.
    const auto timeout =
        std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now));

    if (client) {
      const FrameProtocolClient::Event event = client->next(timeout);
      switch (event.kind) {
        case FrameProtocolClient::EventKind::Frame:
          if (event.frame != nullptr) {
            showFrame(*event.frame);
            lost = false;
            showingNoSource = false;
            writeAll();
            nextPicture = Clock::now() + interval;
          }
          break;
        case FrameProtocolClient::EventKind::Disconnect:
          log_("the frame server stopped; waiting for the next one");
          lost = true;
          lostAt = Clock::now();
          draining = true;
          drainUntil = Clock::now() + settings_.disconnectDrain;
          break;
        case FrameProtocolClient::EventKind::Closed:
          if (draining) {
            // The end that the disconnect notice announced.
            client.reset();
            draining = false;
            nextAttempt = Clock::now();
            reportedWaiting = false;
            break;
          }
          lose("the connection to the frame server closed" +
               (event.error.empty() ? std::string() : ": " + event.error) + "; waiting for the next server");
          break;
        case FrameProtocolClient::EventKind::Timeout:
          break;
      }
    } else {
      ::poll(nullptr, 0, static_cast<int>(std::min<std::int64_t>(timeout.count(), 1000)));
    }

    now = Clock::now();
    if (lost && !showingNoSource && now >= lostAt + settings_.noSourceDelay) {
      showNoSource();
      showingNoSource = true;
      nextPicture = now;
    }
    if (now >= nextPicture) {
      writeAll();
      // Never try to catch up on missed pictures after a stall; keep the rate from now on.
      nextPicture += interval;
      if (nextPicture <= now) nextPicture = now + interval;
    }
  }
  log_("stopping");
  return 0;
}

}  // namespace fw
