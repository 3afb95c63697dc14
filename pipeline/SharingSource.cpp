/*
 * Adapts a frame-sharing client to the FrameSource interface by forwarding each call to the client
 * it holds. The factory makes the source first, so that the client's handler can refer to it, and
 * then stores the client in it. A new frame is reported by the client to that handler, which
 * passes the source on to the caller's handler.
 */
#include "pipeline/SharingSource.h"

namespace fw {

namespace {

class SharingSource final : public FrameSource {
 public:
  std::shared_ptr<SyphonImage> newFrameImage() override { return client->newFrameImage(); }
  void stop() override { client->stop(); }
  std::shared_ptr<GLContext> context() const override { return client->context(); }

  std::shared_ptr<SyphonClient> client;
};

}  // namespace

FrameSourceFactory frameSharingSources(FrameClientFactory makeClient) {
  return [makeClient = std::move(makeClient)](
             const std::optional<ServerDescription>& description,
             FrameSource::NewFrameHandler handler) -> std::shared_ptr<FrameSource> {
    auto source = std::make_shared<SharingSource>();
    // Weak: the client holds the handler, and the source holds the client.
    std::weak_ptr<SharingSource> weak = source;
    source->client = makeClient(description, [weak, handler = std::move(handler)](const auto&) {
      if (std::shared_ptr<SharingSource> reporting = weak.lock()) handler(reporting);
    });
    // A source without a client is dropped here, because its forwarding methods dereference the
    // client unchecked.
    if (!source->client) return nullptr;
    return source;
  };
}

FrameClientFactory frameSharingClients(std::shared_ptr<GLContext> context) {
  return [context = std::move(context)](const std::optional<ServerDescription>& description,
                                        SyphonClient::NewFrameHandler handler) {
    return SyphonClient::create(description, context, nullptr, std::move(handler));
  };
}

}  // namespace fw
