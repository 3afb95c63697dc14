#pragma once

// The frame-sharing layer as the application sees it: a directory of published servers, a
// frame client per chosen server, and the frame images it hands out. docs/frame-sharing.md
// specifies what travels between publishers and clients.

#include "platform/gl/GLContext.h"
#include "platform/video/FrameSize.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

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

// Size of a frame image in pixels, as two doubles: the one frame-size type (FrameSize.h).
using ImageSize = FrameSize;

// One received frame: a GL_TEXTURE_RECTANGLE in the client's context. It stays valid while any
// holder keeps it, also after later frames have arrived. Destroy on the main thread.
class SyphonImage {
 public:
  virtual ~SyphonImage() = default;
  virtual GLuint textureName() const = 0;
  virtual ImageSize textureSize() const = 0;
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
  // image again; images never change once made. Main thread; makes the client's context current for the
  // upload and restores the previous context.
  virtual std::shared_ptr<SyphonImage> newFrameImage() = 0;

  // Ends the connection; no handler call starts after stop() returns. Main thread.
  virtual void stop() = 0;

  // The context the client was made with.
  virtual std::shared_ptr<GLContext> context() const = 0;
};

}  // namespace fw
