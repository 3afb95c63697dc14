#pragma once

// The frame-sharing layer as the application sees it: a directory of published servers, a
// frame client per chosen server, and the frame images it hands out. docs/frame-sharing.md
// specifies what travels between publishers and clients.

#include "platform/gl/GLContext.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace fw {

// A server description: a dictionary with string keys. Two descriptions denote the same server
// when their identifier strings are equal.
using ServerDescription = QVariantMap;
using ServerDescriptionList = QList<ServerDescription>;

inline const QString SyphonServerDescriptionNameKey = QStringLiteral("SyphonServerDescriptionNameKey");
inline const QString SyphonServerDescriptionAppNameKey = QStringLiteral("SyphonServerDescriptionAppNameKey");
inline const QString SyphonServerDescriptionUUIDKey = QStringLiteral("SyphonServerDescriptionUUIDKey");

// The process-wide directory of published servers. Its "servers" follow the publishers on the
// machine (for this user); changes are reported on the main thread. Main thread only.
class SyphonServerDirectory : public QObject {
  Q_OBJECT
  Q_PROPERTY(QList<QVariantMap> servers READ servers NOTIFY serversChanged)
 public:
  static SyphonServerDirectory& sharedDirectory();

  ServerDescriptionList servers() const;

 signals:
  void serversChanged();

 protected:
  SyphonServerDirectory() = default;
  // Replaces the list and emits serversChanged() when it differs from the current one.
  void setServers(const ServerDescriptionList& servers);

 private:
  ServerDescriptionList servers_;
};

// Size of a frame image in pixels, as two doubles.
struct ImageSize {
  double width = 0.0;
  double height = 0.0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// A frame's pixels where they arrived: BGRA bytes (B, G, R, A in memory), rows bottom row
// first as in the shared memory (row 0 at `data` is the picture's bottom row), `stride`
// bytes apart. Valid while the image that gave it is held.
struct FramePixels {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One received frame. Its pixels and its GL_TEXTURE_RECTANGLE in the client's context stay valid
// and unchanged while any holder keeps it, also after later frames have arrived. Destroy on the
// main thread (an image let go elsewhere hands its GL objects to the main thread).
class SyphonImage {
 public:
  virtual ~SyphonImage() = default;
  // The texture's GL name; 0 when it could not be made. Main thread, with no other requirement
  // on the current context.
  virtual GLuint textureName() const = 0;
  virtual ImageSize textureSize() const = 0;
  // The frame's pixels in CPU memory, or nothing when this image has none.
  virtual std::optional<FramePixels> cpuPixels() const { return std::nullopt; }
};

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
