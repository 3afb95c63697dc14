#pragma once

// The frame-sharing client as a frame source.

#include "pipeline/FrameSource.h"

#include <functional>
#include <memory>
#include <optional>

namespace fw {

// Makes the frame client for a description (nothing selected when empty) with the given
// handler, or null.
using FrameClientFactory = std::function<std::shared_ptr<SyphonClient>(
    const std::optional<ServerDescription>&, SyphonClient::NewFrameHandler)>;

// Sources over the clients `makeClient` makes: each reports its client's frames as its own and
// keeps the client for as long as it lives. A report that arrives once nobody holds the source
// any more is dropped.
FrameSourceFactory frameSharingSources(FrameClientFactory makeClient);

// The real frame clients of the frame-sharing layer, in `context`.
FrameClientFactory frameSharingClients(std::shared_ptr<GLContext> context);

}  // namespace fw
