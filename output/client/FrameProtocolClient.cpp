#include "output/client/FrameProtocolClient.h"

#include "output/client/ServerMessageReader.h"
#include "output/protocol/CameraState.h"
#include "output/protocol/FrameProtocol.h"
#include "platform/foundation/Posix.h"
#include "platform/ports/PortWire.h"
#include "platform/ports/ServiceRegistry.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace fw {

namespace {

// `text` cut to at most `most` bytes, never through the middle of a UTF-8 sequence.
std::string cutUtf8(const std::string& text, std::size_t most) {
  if (text.size() <= most) return text;
  std::size_t cut = most;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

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

  Status sendState(const CameraStatus& status) override {
    if (!endedEarly_.empty()) return Error{endedEarly_};
    if (!fd_) return Error{"not connected"};
    CameraStatus sent = status;
    sent.message = cutUtf8(sent.message, kMaxCameraMessageBytes);
    if (sent.outputs.size() > kMaxCameraOutputs) sent.outputs.resize(kMaxCameraOutputs);
    for (CameraOutputStatus& output : sent.outputs) {
      output.name = cutUtf8(output.name, kMaxCameraOutputNameBytes);
      output.message = cutUtf8(output.message, kMaxCameraMessageBytes);
    }
    // The one encoding the server reads back (CameraState.h).
    const auto parts = encodeCameraStatus(sent);
    std::vector<wire::ConstBytes> components;
    components.reserve(parts.size());
    for (const auto& part : parts) components.push_back({part.data(), part.size()});
    const wire::Header header{kVirtCam_State, 0, static_cast<std::uint32_t>(components.size())};
    // A server that does not read what we send would block us; the state is small and a
    // later one replaces it, so a short deadline is enough.
    const auto r = wire::sendMessage(fd_.get(), header, components,
                                     std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    if (r) return {};
    // A partial message would corrupt the stream: the connection is over.
    closed("sending the camera's state: " + r.error().message);
    return Error{closedReason_};
  }

  // Sends the registration. Whether it goes out depends on how soon a server that hangs up
  // does so (before or after these bytes), so a failure is reported as the end of the
  // connection it is, by next(), like a hang-up after it.
  void registerWithServer() {
    const wire::Header header{kVirtCam_Connect, wire::kFlagReplyPort, 0};
    const auto r =
        wire::sendMessage(fd_.get(), header, {}, std::chrono::steady_clock::now() + std::chrono::seconds(2));
    if (r) return;
    endedEarly_ = "cannot register: " + r.error().message;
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
