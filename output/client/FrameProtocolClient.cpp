#include "output/client/FrameProtocolClient.h"

#include "output/protocol/CameraState.h"
#include "output/protocol/FrameProtocol.h"
#include "platform/foundation/Posix.h"
#include "platform/ports/PortWire.h"
#include "platform/ports/ServiceRegistry.h"

#include <endian.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

namespace fw {

namespace {

constexpr std::size_t kFixedBytes = 8 + 8 + 8;  // width, height, timestamp: before the pixels
// The pixel buffer grows by at least this much at a time while a frame's bytes arrive.
constexpr std::size_t kGrowStep = std::size_t{1} << 20;

template <class T>
T native(const std::uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The framing's integers are little-endian.
std::uint32_t getU32(const std::uint8_t* p) { return le32toh(native<std::uint32_t>(p)); }
std::uint64_t getU64(const std::uint8_t* p) { return le64toh(native<std::uint64_t>(p)); }

// Reads the server's messages from the stream one piece at a time. Checks each field as soon
// as it is there, and grows the pixel buffer only as the pixels arrive, so that a header
// that announces a huge frame costs nothing until its bytes come (and is refused first when
// it announces more than the protocol allows).
class ServerMessageReader {
 public:
  enum class Result { NeedMore, Frame, Disconnect, Error };

  // Where the next bytes of the stream go; never empty.
  std::span<std::uint8_t> buffer() {
    if (stage_ == Stage::Pixels) {
      std::vector<std::uint8_t>& pixels = frame_.pixels;
      if (pixelsHave_ == pixels.size()) {
        const std::size_t grown =
            std::min<std::size_t>(pixelsWanted_, pixelsHave_ + std::max(kGrowStep, pixelsHave_));
        pixels.resize(grown);
      }
      return {pixels.data() + pixelsHave_, pixels.size() - pixelsHave_};
    }
    return {fixed_.data() + have_, wanted_ - have_};
  }

  Result commit(std::size_t n) {
    if (stage_ == Stage::Pixels) {
      pixelsHave_ += n;
      if (pixelsHave_ < pixelsWanted_) return Result::NeedMore;
      return next(Stage::Tail, kFixedBytes + 8);
    }
    have_ += n;
    if (have_ < wanted_) return Result::NeedMore;
    switch (stage_) {
      case Stage::Header:
        return header();
      case Stage::Lengths:
        return lengths();
      case Stage::Head:
        return head();
      case Stage::Tail:
        return tail();
      case Stage::Pixels:
        break;
    }
    return Result::NeedMore;
  }

  const std::string& error() const { return error_; }
  ReceivedFrame& frame() { return frame_; }
  // The buffer of the frame before, handed back so that steady traffic reuses it.
  void recycle(std::vector<std::uint8_t>&& pixels) { frame_.pixels = std::move(pixels); }

 private:
  enum class Stage { Header, Lengths, Head, Pixels, Tail };

  Result fail(std::string why) {
    error_ = std::move(why);
    return Result::Error;
  }
  // Goes on reading into fixed_ up to offset `until`.
  Result next(Stage stage, std::size_t until) {
    stage_ = stage;
    wanted_ = until;
    return Result::NeedMore;
  }
  Result restart(Result result) {
    stage_ = Stage::Header;
    have_ = 0;
    wanted_ = wire::kHeaderSize;
    return result;
  }

  Result header() {
    if (getU32(fixed_.data()) != wire::kMagic) return fail("not a port message (bad magic)");
    id_ = getU32(fixed_.data() + 4);
    count_ = getU32(fixed_.data() + 12);
    if (getU32(fixed_.data() + 8) != 0) return fail("server message carries flags");
    if (id_ == kVirtCam_Disconnect)
      return count_ == 0 ? restart(Result::Disconnect) : fail("disconnect message with components");
    if (id_ != kVirtCam_Frame) return fail("unexpected message id " + std::to_string(id_));
    if (count_ > kFrameComponentCount) return fail("too many components (" + std::to_string(count_) + ")");
    if (count_ != kFrameComponentCount) return fail("frame with " + std::to_string(count_) + " components");
    return next(Stage::Lengths, wire::kHeaderSize + 8 * kFrameComponentCount);
  }

  Result lengths() {
    for (std::size_t i = 0; i < kFrameComponentCount; ++i) {
      const std::uint64_t length = getU64(fixed_.data() + wire::kHeaderSize + 8 * i);
      if (i == kFramePixelsComponent) {
        if (length > kMaxPixelBytes)
          return fail("pixel component too long (" + std::to_string(length) + " bytes)");
        pixelsWanted_ = static_cast<std::size_t>(length);
      } else if (length != kFrameComponentBytes[i]) {
        return fail("frame component " + std::to_string(i + 1) + " has " + std::to_string(length) + " bytes");
      }
    }
    // The fixed components land after the length table.
    have_ = 0;
    return next(Stage::Head, kFixedBytes);
  }

  Result head() {
    const double width = native<double>(fixed_.data());
    const double height = native<double>(fixed_.data() + 8);
    if (!frameSideIsValid(width) || !frameSideIsValid(height))
      return fail("frame size " + std::to_string(width) + " x " + std::to_string(height) + " out of range");
    const std::uint64_t expected = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 2;
    if (expected != pixelsWanted_)
      return fail("pixel component of " + std::to_string(pixelsWanted_) + " bytes for a " +
                  std::to_string(width) + " x " + std::to_string(height) + " frame");
    frame_.width = width;
    frame_.height = height;
    frame_.timestamp = native<std::uint64_t>(fixed_.data() + 16);
    // Keeps what the buffer already holds: a frame of the size before needs no allocation.
    if (frame_.pixels.size() > pixelsWanted_) frame_.pixels.resize(pixelsWanted_);
    pixelsHave_ = 0;
    if (pixelsWanted_ == 0) frame_.pixels.clear();
    stage_ = Stage::Pixels;
    if (pixelsWanted_ == 0) return next(Stage::Tail, kFixedBytes + 8);
    return Result::NeedMore;
  }

  Result tail() {
    frame_.fpsNumerator = native<std::uint32_t>(fixed_.data() + kFixedBytes);
    frame_.fpsDenominator = native<std::uint32_t>(fixed_.data() + kFixedBytes + 4);
    return restart(Result::Frame);
  }

  Stage stage_ = Stage::Header;
  // The header and length table, then (reused) the fixed components: width, height and
  // timestamp at 0, the two rate fields at 24.
  std::array<std::uint8_t, wire::kHeaderSize + 8 * kFrameComponentCount> fixed_{};
  std::size_t have_ = 0;
  std::size_t wanted_ = wire::kHeaderSize;
  std::uint32_t id_ = 0, count_ = 0;
  std::size_t pixelsWanted_ = 0, pixelsHave_ = 0;
  ReceivedFrame frame_;
  std::string error_;
};

class SocketFrameClient final : public FrameProtocolClient {
 public:
  explicit SocketFrameClient(UniqueFd fd) : fd_(std::move(fd)) {}

  int fd() const override { return fd_.get(); }

  Event next(std::chrono::milliseconds timeout) override {
    if (!endedEarly_.empty()) return closed(std::exchange(endedEarly_, {}));
    if (!fd_) return closed(closedReason_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const std::span<std::uint8_t> buf = reader_.buffer();
      const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), MSG_DONTWAIT);
      if (n > 0) {
        switch (reader_.commit(static_cast<std::size_t>(n))) {
          case ServerMessageReader::Result::Error:
            return closed(reader_.error());
          case ServerMessageReader::Result::Disconnect:
            return Event{EventKind::Disconnect, nullptr, {}};
          case ServerMessageReader::Result::Frame:
            return frame();
          case ServerMessageReader::Result::NeedMore:
            continue;
        }
      }
      if (n == 0) return closed("the server closed the connection");
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return closed(posix::errnoText("receive"));
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return Event{EventKind::Timeout, nullptr, {}};
      pollfd p{fd_.get(), POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
      if (r < 0 && errno != EINTR) return closed(posix::errnoText("poll"));
    }
  }

  Status sendState(CameraState state, std::uint32_t readers, const std::string& message) override {
    if (!endedEarly_.empty()) return Error{endedEarly_};
    if (!fd_) return Error{"not connected"};
    std::size_t cut = std::min(message.size(), kMaxCameraMessageBytes);
    // Never through the middle of a UTF-8 sequence.
    if (cut < message.size())
      while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
    // The one encoding the server reads back (CameraState.h).
    const auto parts = encodeCameraStatus({state, readers, message.substr(0, cut)});
    const wire::ConstBytes components[] = {{parts[0].data(), parts[0].size()},
                                           {parts[1].data(), parts[1].size()},
                                           {parts[2].data(), parts[2].size()}};
    const wire::Header header{kVirtCam_State, 0, 3};
    // A server that does not read what we send would block us; the state is small and a
    // later one replaces it, so a short deadline is enough.
    const auto r = wire::sendMessage(fd_.get(), header, components,
                                     std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    if (r.status == wire::SendStatus::Sent) return {};
    // A partial message would corrupt the stream: the connection is over.
    closed(r.status == wire::SendStatus::TimedOut ? "the server does not take the camera's state"
                                                  : posix::errnoText("sending the camera's state", r.error));
    return Error{closedReason_};
  }

  // Sends the registration. Whether it goes out depends on how soon a server that hangs up
  // does so (before or after these bytes), so a failure is reported as the end of the
  // connection it is, by next(), like a hang-up after it.
  void registerWithServer() {
    const wire::Header header{kVirtCam_Connect, wire::kFlagReplyPort, 0};
    const auto r =
        wire::sendMessage(fd_.get(), header, {}, std::chrono::steady_clock::now() + std::chrono::seconds(2));
    if (r.status == wire::SendStatus::Sent) return;
    endedEarly_ = r.status == wire::SendStatus::TimedOut ? "the server does not accept the registration"
                                                         : posix::errnoText("cannot register", r.error);
    // Shut down but open until next() reports the end, so that a caller waiting for fd() to
    // become readable wakes up (a part of the message may have gone out: the stream is over).
    ::shutdown(fd_.get(), SHUT_RDWR);
  }

 private:
  Event closed(std::string why) {
    if (fd_) {
      fd_.reset();
      closedReason_ = std::move(why);
    }
    return Event{EventKind::Closed, nullptr, closedReason_};
  }

  Event frame() {
    // Swapping hands the bytes over without a copy; the reader refills the previous frame's
    // buffer next time, so steady traffic does not allocate.
    std::vector<std::uint8_t> previous = std::move(frame_.pixels);
    frame_ = std::move(reader_.frame());
    reader_.recycle(std::move(previous));
    return Event{EventKind::Frame, &frame_, {}};
  }

  UniqueFd fd_;
  ServerMessageReader reader_;
  ReceivedFrame frame_;
  std::string closedReason_;
  // Why the registration did not go out, until next() has reported it.
  std::string endedEarly_;
};

}  // namespace

Expected<std::unique_ptr<FrameProtocolClient>> FrameProtocolClient::open(const std::string& serviceName) {
  Expected<UniqueFd> fd = ports::connectToService(serviceName);
  if (!fd) return fd.error();
  return registerOver(std::move(*fd));
}

std::unique_ptr<FrameProtocolClient> FrameProtocolClient::registerOver(UniqueFd connection) {
  auto client = std::make_unique<SocketFrameClient>(std::move(connection));
  client->registerWithServer();
  return client;
}

}  // namespace fw
