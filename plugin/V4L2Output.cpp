#include "plugin/V4L2Output.h"

#include "platform/foundation/Posix.h"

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

std::string fourcc(std::uint32_t f) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((f >> (8 * i)) & 0xff);
    text += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  return text;
}

// v4l2loopback sends this private event with the number of capturing readers (a u32 at the
// start of the payload) when one starts or stops; releases before 0.13 do not have it.
constexpr std::uint32_t kClientUsageEvent = V4L2_EVENT_PRIVATE_START + 0x08E00000 + 1;

}  // namespace

V4L2Output::V4L2Output(Settings settings, std::unique_ptr<V4L2Device> device, LogFunction log)
    : settings_(std::move(settings)),
      device_(std::move(device)),
      log_(std::move(log)),
      format_{settings_.width, settings_.height, static_cast<std::size_t>(settings_.width) * 2,
              kPixelFormat_422YpCbCr8_yuvs} {}

V4L2Output::~V4L2Output() { closeDevice(); }

bool V4L2Output::acceptsOutput(const v4l2_capability& caps) {
  const std::uint32_t device = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : 0;
  return ((caps.capabilities | device) & V4L2_CAP_VIDEO_OUTPUT) != 0;
}

std::string V4L2Output::modprobeCommand(const std::string& label) {
  return "sudo modprobe v4l2loopback devices=1 video_nr=10 exclusive_caps=1 card_label=\"" + label + "\"";
}

Status V4L2Output::open() {
  Status opened = openDevice();
  if (!opened) nextReopen_ = settings_.clock() + settings_.reopenInterval;
  return opened;
}

OutputState V4L2Output::state() const {
  OutputState state;
  state.kind = CameraOutputKind::V4L2;
  state.open = fd_ >= 0;
  state.name = lastPath_;
  if (state.open && readersKnown_) state.readers = readers_;
  if (!state.open) state.problem = problem_;
  return state;
}

bool V4L2Output::deviceExists() {
  if (fd_ >= 0) return true;
  if (!settings_.devicePath.empty()) {
    const int fd = device_->open(settings_.devicePath, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      device_->close(fd);
      return true;
    }
    return errno != ENOENT && errno != ENODEV && errno != ENXIO;
  }
  for (const std::string& path : device_->listDevices()) {
    // Other cameras are not opened where the kernel names them without (opening one may
    // switch it on).
    const std::string known = device_->cardName(path);
    if (!known.empty() && known != settings_.cardLabel) continue;
    const int fd = device_->open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    v4l2_capability caps{};
    const bool queried = device_->ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
    device_->close(fd);
    if (queried && cardName(caps) == settings_.cardLabel) return true;
  }
  return false;
}

Expected<std::string> V4L2Output::findByLabel() {
  std::string labelledBusy;
  std::string labelledDenied;
  for (const std::string& path : device_->listDevices()) {
    const std::string known = device_->cardName(path);
    if (!known.empty() && known != settings_.cardLabel) continue;
    const int fd = device_->open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      // Ours by its name, but not this user's to open.
      if (errno == EACCES && known == settings_.cardLabel && labelledDenied.empty()) labelledDenied = path;
      continue;
    }
    v4l2_capability caps{};
    const bool queried = device_->ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
    device_->close(fd);
    if (!queried || cardName(caps) != settings_.cardLabel) continue;
    if (acceptsOutput(caps)) return path;
    if (labelledBusy.empty()) labelledBusy = path;
  }
  lastPath_ = labelledBusy.empty() ? labelledDenied : labelledBusy;
  if (labelledBusy.empty() && !labelledDenied.empty())
    return Error{
        "the camera device " + labelledDenied + " (\"" + settings_.cardLabel +
        "\") is not open to this user: join the video group with sudo usermod -aG video $USER, then log "
        "out and in again"};
  if (!labelledBusy.empty())
    return Error{
        "the camera device " + labelledBusy + " (\"" + settings_.cardLabel +
        "\") does not take video output: another program writes to it; stop that program (fuser -v " +
        labelledBusy + " lists it)"};
  return Error{"no camera device labelled \"" + settings_.cardLabel + "\": load it with " +
               modprobeCommand(settings_.cardLabel) + ", or name the device with --device"};
}

Status V4L2Output::openDevice() {
  auto fail = [this](Error error) -> Status {
    closeDevice();
    problem_ = error.message;
    if (problem_ != loggedProblem_) log_("V4L2: " + problem_);
    loggedProblem_ = problem_;
    return error;
  };
  std::string path = settings_.devicePath;
  lastPath_ = path;
  if (path.empty()) {
    Expected<std::string> found = findByLabel();
    if (!found) return fail(found.error());
    path = *found;
    lastPath_ = path;
  }
  const int fd = device_->open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return fail(
        Error{posix::errnoText("cannot open the camera device " + path, error) +
              (error == ENOENT ? "; load it with " + modprobeCommand(settings_.cardLabel) : std::string())});
  }
  fd_ = fd;
  openPath_ = path;

  v4l2_capability caps{};
  if (device_->ioctl(fd_, VIDIOC_QUERYCAP, &caps) != 0)
    return fail(Error{posix::errnoText(path + " is not a camera device")});
  if (!acceptsOutput(caps))
    return fail(Error{path + " (\"" + cardName(caps) +
                      "\") does not take video output: it is not a v4l2loopback device, or another program "
                      "writes to it"});
  if (Status set = setFormat(path, cardName(caps)); !set) return fail(set.error());
  problem_.clear();
  loggedProblem_.clear();
  watchReaders();
  return {};
}

Status V4L2Output::setFormat(const std::string& path, const std::string& card) {
  // The format goes first: readers of an exclusive_caps device see a camera only once a
  // writer has set it. The colour fields say what the pictures are (BT.601, limited range);
  // a module that keeps its own answers with what readers will be told.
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
  fmt.fmt.pix.ycbcr_enc = V4L2_YCBCR_ENC_601;
  fmt.fmt.pix.quantization = V4L2_QUANTIZATION_LIM_RANGE;
  fmt.fmt.pix.xfer_func = V4L2_XFER_FUNC_709;
  if (device_->ioctl(fd_, VIDIOC_S_FMT, &fmt) != 0)
    return Error{posix::errnoText(path + " refuses the YUYV format")};
  // The driver answers with what it really holds; a device that readers keep open stays at
  // the size it had, and we fit our pictures into that instead.
  const v4l2_pix_format& got = fmt.fmt.pix;
  const std::size_t minStride = static_cast<std::size_t>(got.width) * 2;
  const std::size_t stride = got.bytesperline == 0 ? minStride : got.bytesperline;
  if (got.pixelformat != V4L2_PIX_FMT_YUYV || got.width < 2 || (got.width & 1) || got.height < 1 ||
      got.width > 16384 || got.height > 16384 || stride < minStride ||
      (got.sizeimage != 0 && got.sizeimage < stride * got.height))
    return Error{"the camera device " + path + " is locked to another format (" + std::to_string(got.width) +
                 "x" + std::to_string(got.height) + " " + fourcc(got.pixelformat) +
                 ") by the program reading it; close that program (fuser -v " + path + " lists it)"};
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
    log_(posix::errnoText("V4L2: " + path + " does not take the frame rate " +
                          std::to_string(settings_.rate)));

  // v4l2loopback before 0.13 counts a writer only once it starts streaming; one that merely
  // writes leaves the device offering neither capture nor output after it closes, until the
  // module is reloaded. Starting the stream marks this writer as such; the pictures still go
  // through write(). 0.12 shows no version in sysfs; a release that names one beyond 0.12
  // tracks writers by itself, and one that refuses write() once streaming gets the stream
  // stopped again (writeFrame).
  const std::string version = device_->moduleVersion();
  int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  streaming_ =
      (version.empty() || version.rfind("0.12.", 0) == 0) && device_->ioctl(fd_, VIDIOC_STREAMON, &type) == 0;

  log_("V4L2: writing " + std::to_string(format_.width) + "x" + std::to_string(format_.height) + " YUYV at " +
       std::to_string(settings_.rate) + " frames/s to " + path + " (\"" + card + "\")");
  return {};
}

void V4L2Output::watchReaders() {
  v4l2_event_subscription sub{};
  sub.type = kClientUsageEvent;
  sub.flags = V4L2_EVENT_SUB_FL_SEND_INITIAL;
  readersKnown_ = device_->ioctl(fd_, VIDIOC_SUBSCRIBE_EVENT, &sub) == 0;
  readers_ = 0;
  if (readersKnown_) readReaderEvents();
}

void V4L2Output::readReaderEvents() {
  // The descriptor is non-blocking: DQEVENT fails with ENOENT once nothing is pending.
  for (int i = 0; i < 64; ++i) {
    v4l2_event event{};
    if (device_->ioctl(fd_, VIDIOC_DQEVENT, &event) != 0) return;
    if (event.type != kClientUsageEvent) continue;
    std::uint32_t count = 0;
    std::memcpy(&count, event.u.data, sizeof count);
    if (count != readers_)
      log_("V4L2: " + std::to_string(count) + (count == 1 ? " program reads " : " programs read ") +
           openPath_);
    readers_ = count;
  }
}

void V4L2Output::closeDevice() {
  if (fd_ >= 0) device_->close(fd_);
  fd_ = -1;
  readersKnown_ = false;
}

void V4L2Output::writeFrame(const std::uint8_t* picture) {
  if (fd_ < 0) {
    // Not open: look for the device again now and then, at the size we had, logging only
    // what changed.
    const auto now = settings_.clock();
    if (now < nextReopen_) return;
    nextReopen_ = now + settings_.reopenInterval;
    const OutputFormat drawn = format_;
    if (!openDevice()) return;
    // A device held by a reader keeps its own size: this picture was drawn for the old one,
    // and the camera draws the next for the new.
    if (format_ != drawn) return;
  }
  if (readersKnown_) readReaderEvents();
  const std::size_t size = format_.frameBytes();
  ssize_t written = device_->write(fd_, picture, size);
  if (written < 0 && streaming_ && (errno == EBUSY || errno == EINVAL)) {
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    device_->ioctl(fd_, VIDIOC_STREAMOFF, &type);
    streaming_ = false;
    written = device_->write(fd_, picture, size);
  }
  if (written == static_cast<ssize_t>(size)) return;
  if (written >= 0) {
    if (!reportedShortWrite_) log_("V4L2: " + openPath_ + " took only part of a picture");
    reportedShortWrite_ = true;
    return;
  }
  const int error = errno;
  if (error == EAGAIN || error == EINTR) return;  // a picture lost, the device is fine
  log_(posix::errnoText("V4L2: writing to " + openPath_ + " failed", error) +
       "; looking for the device again");
  problem_ = posix::errnoText("the camera device " + openPath_ + " went away", error) +
             "; load it again with " + modprobeCommand(settings_.cardLabel);
  loggedProblem_ = problem_;
  closeDevice();
  nextReopen_ = settings_.clock() + settings_.reopenInterval;
}

}  // namespace fw
