#include "plugin/V4L2Output.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace fw {

namespace {

std::string cardName(const v4l2_capability& caps) {
  const char* card = reinterpret_cast<const char*>(caps.card);
  return std::string(card, strnlen(card, sizeof caps.card));
}

std::string errorText(int error) { return std::strerror(error); }

constexpr auto kReopenInterval = std::chrono::seconds(1);

}  // namespace

V4L2Output::V4L2Output(Settings settings, std::unique_ptr<V4L2Device> device, LogFunction log)
    : settings_(std::move(settings)), device_(std::move(device)), log_(std::move(log)) {}

V4L2Output::~V4L2Output() { closeDevice(); }

bool V4L2Output::acceptsOutput(const v4l2_capability& caps) {
  const std::uint32_t device = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : 0;
  return ((caps.capabilities | device) & V4L2_CAP_VIDEO_OUTPUT) != 0;
}

bool V4L2Output::open() { return openDevice(true); }

std::string V4L2Output::findByLabel(bool logFailures) {
  bool labelSeen = false;
  for (const std::string& path : device_->listDevices()) {
    const int fd = device_->open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    v4l2_capability caps{};
    const bool queried = device_->ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
    device_->close(fd);
    if (!queried || cardName(caps) != settings_.cardLabel) continue;
    if (acceptsOutput(caps)) return path;
    labelSeen = true;
    if (logFailures)
      log_("V4L2: " + path + " is labelled \"" + settings_.cardLabel +
           "\" but does not take video output (is another program writing to it?)");
  }
  if (logFailures && !labelSeen)
    log_("V4L2: no video device labelled \"" + settings_.cardLabel +
         "\"; load v4l2loopback with card_label=\"" + settings_.cardLabel +
         "\" or name the device with --device");
  return {};
}

bool V4L2Output::openDevice(bool logFailures) {
  const std::string path = settings_.devicePath.empty() ? findByLabel(logFailures) : settings_.devicePath;
  if (path.empty()) return false;

  const int fd = device_->open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (logFailures) log_("V4L2: cannot open " + path + ": " + errorText(errno));
    return false;
  }
  fd_ = fd;
  openPath_ = path;

  v4l2_capability caps{};
  if (device_->ioctl(fd_, VIDIOC_QUERYCAP, &caps) != 0) {
    if (logFailures) log_("V4L2: " + path + " is not a V4L2 device: " + errorText(errno));
    closeDevice();
    return false;
  }
  if (!acceptsOutput(caps)) {
    if (logFailures)
      log_("V4L2: " + path + " (\"" + cardName(caps) +
           "\") does not take video output; is it a v4l2loopback device, and is no other program writing to "
           "it?");
    closeDevice();
    return false;
  }

  // The format goes first: readers of an exclusive_caps device see a camera only once a
  // writer has set it.
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  const int wantWidth = formatKnown_ ? format_.width : settings_.width;
  const int wantHeight = formatKnown_ ? format_.height : settings_.height;
  fmt.fmt.pix.width = static_cast<std::uint32_t>(wantWidth);
  fmt.fmt.pix.height = static_cast<std::uint32_t>(wantHeight);
  fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
  fmt.fmt.pix.field = V4L2_FIELD_NONE;
  fmt.fmt.pix.bytesperline = static_cast<std::uint32_t>(wantWidth) * 2;
  fmt.fmt.pix.sizeimage = fmt.fmt.pix.bytesperline * static_cast<std::uint32_t>(wantHeight);
  fmt.fmt.pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
  if (device_->ioctl(fd_, VIDIOC_S_FMT, &fmt) != 0) {
    if (logFailures) log_("V4L2: " + path + " refuses the YUYV format: " + errorText(errno));
    closeDevice();
    return false;
  }
  // The driver answers with what it really holds; a device that readers keep open stays at
  // the size it had, and we fit our pictures into that instead.
  const v4l2_pix_format& got = fmt.fmt.pix;
  const std::size_t minStride = static_cast<std::size_t>(got.width) * 2;
  const std::size_t stride = got.bytesperline == 0 ? minStride : got.bytesperline;
  if (got.pixelformat != V4L2_PIX_FMT_YUYV || got.width < 2 || (got.width & 1) || got.height < 1 ||
      got.width > 16384 || got.height > 16384 || stride < minStride ||
      (got.sizeimage != 0 && got.sizeimage < stride * got.height)) {
    if (logFailures)
      log_("V4L2: " + path + " is locked to another format (" + std::to_string(got.width) + "x" +
           std::to_string(got.height) + "); close the programs reading it and start again");
    closeDevice();
    return false;
  }
  if (static_cast<int>(got.width) != wantWidth || static_cast<int>(got.height) != wantHeight)
    log_("V4L2: " + path + " keeps its size " + std::to_string(got.width) + "x" + std::to_string(got.height) +
         " while it is being read; frames are fitted into that size");
  format_ = {static_cast<int>(got.width), static_cast<int>(got.height), stride, kPixelFormat_422YpCbCr8_yuvs};
  formatKnown_ = true;

  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  parm.parm.output.timeperframe.numerator = 1;
  parm.parm.output.timeperframe.denominator = static_cast<std::uint32_t>(settings_.rate);
  if (device_->ioctl(fd_, VIDIOC_S_PARM, &parm) != 0)
    log_("V4L2: " + path + " does not take the frame rate " + std::to_string(settings_.rate) + ": " +
         errorText(errno));

  log_("V4L2: writing " + std::to_string(format_.width) + "x" + std::to_string(format_.height) + " YUYV at " +
       std::to_string(settings_.rate) + " frames/s to " + path + " (\"" + cardName(caps) + "\")");
  return true;
}

void V4L2Output::closeDevice() {
  if (fd_ >= 0) device_->close(fd_);
  fd_ = -1;
}

void V4L2Output::writeFrame(const std::uint8_t* picture) {
  if (fd_ < 0) {
    // The device went away: look for it again now and then, quietly, at the size we had.
    const auto now = std::chrono::steady_clock::now();
    if (now < nextReopen_) return;
    nextReopen_ = now + kReopenInterval;
    if (!openDevice(false)) return;
  }
  const std::size_t size = format_.frameBytes();
  const ssize_t written = device_->write(fd_, picture, size);
  if (written == static_cast<ssize_t>(size)) return;
  if (written >= 0) {
    if (!reportedShortWrite_) log_("V4L2: " + openPath_ + " took only part of a picture");
    reportedShortWrite_ = true;
    return;
  }
  const int error = errno;
  if (error == EAGAIN || error == EINTR) return;  // a picture lost, the device is fine
  log_("V4L2: writing to " + openPath_ + " failed: " + errorText(error) + "; looking for the device again");
  closeDevice();
  nextReopen_ = std::chrono::steady_clock::now() + kReopenInterval;
}

}  // namespace fw
