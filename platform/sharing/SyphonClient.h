#pragma once

// The frame client: a connection to one published server that hands out its frames.

#include "platform/gl/GLContext.h"
#include "platform/sharing/ServerDescription.h"
#include "platform/sharing/SyphonImage.h"

#include <functional>
#include <memory>
#include <optional>

namespace fw {

// A frame client connected to one server.
class SyphonClient {
 public:
  // Called once per new frame on the client's own reader thread, possibly while the main thread
  // runs; receives the reporting client. Each call is expected to lead to one newFrameImage()
  // call: while four calls are still waiting for theirs, newer frames replace the waiting one
  // without a call, and reporting resumes as newFrameImage() catches up. So a publisher cannot
  // flood the main thread with work.
  using NewFrameHandler = std::function<void(const std::shared_ptr<SyphonClient>&)>;

  virtual ~SyphonClient() = default;

  // A client for `description` that does its GL work in `context`. `options` is not used and
  // may be null. Returns null when `description` is missing or empty (nothing selected) or has
  // no usable identifier. Otherwise the client connects on its own thread; when the server is
  // gone or misbehaves it logs why and delivers nothing.
  static std::shared_ptr<SyphonClient> create(const std::optional<ServerDescription>& description,
                                              std::shared_ptr<GLContext> context, const QVariantMap* options,
                                              NewFrameHandler handler);

  // The newest frame as a new image owned by the caller, or null when no frame has arrived or
  // the client has stopped. Without a newer frame since the last call it hands out the newest
  // image again; images never change once made. Main thread.
  //
  // An image keeps the publisher's slot that holds its pixels (cpuPixels(), readable from any
  // thread) until its last holder lets it go; its texture is uploaded from there on the first
  // textureName() call, with the client's context made current for it and the previous one
  // restored, so a frame that is never drawn is never uploaded. Images together never keep all
  // of a publisher's slots: an image that would take the last free one copies its pixels and
  // gives the slot back at once, so holding images never stops the frames.
  virtual std::shared_ptr<SyphonImage> newFrameImage() = 0;

  // Ends the connection; no handler call starts after stop() returns. Main thread.
  virtual void stop() = 0;

  // The context the client was made with.
  virtual std::shared_ptr<GLContext> context() const = 0;
};

}  // namespace fw
