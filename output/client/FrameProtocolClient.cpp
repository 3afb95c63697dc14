#include "output/client/FrameProtocolClient.h"

#include "output/protocol/FrameProtocol.h"
#include "platform/foundation/Posix.h"
#include "platform/ports/PortWire.h"
#include "platform/ports/ServiceRegistry.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace fw {

namespace {

// What the server may send: a frame of six components, the largest being the pixels.
constexpr wire::Limits kServerLimits{kFrameComponentCount, kMaxPixelBytes, kMaxPixelBytes + 64};

std::string checkLengths(const wire::Header& header, std::span<const std::uint64_t> lengths) {
  if (header.flags != 0) return "server message carries flags";
  if (header.id == kVirtCam_Disconnect) {
    return header.count == 0 ? std::string() : "disconnect message with components";
  }
  if (header.id != kVirtCam_Frame) return "unexpected message id " + std::to_string(header.id);
  if (header.count != kFrameComponentCount)
    return "frame with " + std::to_string(header.count) + " components";
  for (std::size_t i = 0; i < kFrameComponentCount; ++i) {
    if (i != kFramePixelsComponent && lengths[i] != kFrameComponentBytes[i]) {
      return "frame component " + std::to_string(i + 1) + " has " + std::to_string(lengths[i]) + " bytes";
    }
  }
  return {};
}

template <class T>
T read(const std::vector<std::uint8_t>& bytes) {
  T value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

class SocketFrameClient final : public FrameProtocolClient {
 public:
  explicit SocketFrameClient(UniqueFd fd) : fd_(std::move(fd)), decoder_(kServerLimits, checkLengths) {}

  int fd() const override { return fd_.get(); }

  Event next(std::chrono::milliseconds timeout) override {
    if (!fd_) return closed(closedReason_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const std::span<std::uint8_t> buf = decoder_.buffer();
      const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), MSG_DONTWAIT);
      if (n > 0) {
        const auto result = decoder_.commit(static_cast<std::size_t>(n));
        if (result == wire::MessageDecoder::Result::Error) return closed(decoder_.error());
        if (result == wire::MessageDecoder::Result::Message) return message();
        continue;
      }
      if (n == 0) return closed("the server closed the connection");
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return closed(std::string("receive: ") + std::strerror(errno));
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return Event{EventKind::Timeout, nullptr, {}};
      pollfd p{fd_.get(), POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
      if (r < 0 && errno != EINTR) return closed(std::string("poll: ") + std::strerror(errno));
    }
  }

  Status registerWithServer() {
    const wire::Header header{kVirtCam_Connect, wire::kFlagReplyPort, 0};
    const auto r =
        wire::sendMessage(fd_.get(), header, {}, std::chrono::steady_clock::now() + std::chrono::seconds(2));
    if (r.status == wire::SendStatus::Sent) return {};
    if (r.status == wire::SendStatus::TimedOut) return Error{"the server does not accept the registration"};
    return Error{posix::errnoText("cannot register", r.error)};
  }

 private:
  Event closed(std::string why) {
    if (fd_) {
      fd_.reset();
      closedReason_ = why;
    }
    return Event{EventKind::Closed, nullptr, closedReason_};
  }

  Event message() {
    if (decoder_.header().id == kVirtCam_Disconnect) return Event{EventKind::Disconnect, nullptr, {}};
    const double width = read<double>(decoder_.component(0));
    const double height = read<double>(decoder_.component(1));
    if (!frameSideIsValid(width) || !frameSideIsValid(height)) {
      return closed("frame size " + std::to_string(width) + " x " + std::to_string(height) + " out of range");
    }
    const std::uint64_t expected = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 2;
    if (decoder_.component(3).size() != expected) {
      return closed("pixel component of " + std::to_string(decoder_.component(3).size()) + " bytes for a " +
                    std::to_string(width) + " x " + std::to_string(height) + " frame");
    }
    frame_.width = width;
    frame_.height = height;
    frame_.timestamp = read<std::uint64_t>(decoder_.component(2));
    frame_.fpsNumerator = read<std::uint32_t>(decoder_.component(4));
    frame_.fpsDenominator = read<std::uint32_t>(decoder_.component(5));
    // Swapping hands the bytes over without a copy; the decoder refills the previous frame's
    // buffer next time, so steady traffic does not allocate.
    frame_.pixels.swap(decoder_.component(3));
    return Event{EventKind::Frame, &frame_, {}};
  }

  UniqueFd fd_;
  wire::MessageDecoder decoder_;
  ReceivedFrame frame_;
  std::string closedReason_;
};

}  // namespace

Expected<std::unique_ptr<FrameProtocolClient>> FrameProtocolClient::open(const std::string& serviceName) {
  Expected<UniqueFd> fd = ports::connectToService(serviceName);
  if (!fd) return fd.error();
  auto client = std::make_unique<SocketFrameClient>(std::move(*fd));
  if (Status registered = client->registerWithServer(); !registered) return registered.error();
  return std::unique_ptr<FrameProtocolClient>(std::move(client));
}

std::unique_ptr<FrameProtocolClient> FrameProtocolClient::connect(const std::string& serviceName,
                                                                  std::string* error) {
  Expected<std::unique_ptr<FrameProtocolClient>> client = open(serviceName);
  if (!client) {
    if (error) *error = client.error().message;
    return nullptr;
  }
  return std::move(*client);
}

}  // namespace fw
