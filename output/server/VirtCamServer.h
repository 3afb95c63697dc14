#pragma once

// The frame server: camera clients register with it under the plug-in service name and receive
// every frame. docs/frame-protocol.md specifies the wire format.

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

namespace fw {

enum : std::uint32_t {
  kVirtCam_Connect = 1,
  kVirtCam_Frame = 2,
  kVirtCam_Disconnect = 3,
};

struct FrameSize {
  double width = 0.0;
  double height = 0.0;
};

// Main thread only: start, stop, frames and the delivery of client messages all happen on the
// thread that runs the Qt event loop. Destruction unschedules and closes the service port.
class VirtCamServer {
 public:
  // Uses the plug-in service name from the information table.
  VirtCamServer();
  explicit VirtCamServer(QString serviceName);
  ~VirtCamServer();
  VirtCamServer(const VirtCamServer&) = delete;
  VirtCamServer& operator=(const VirtCamServer&) = delete;

  void startVirtCamServer();
  void stopVirtCamServer();

  // `frame` must hold trunc(width) x trunc(height) x 2 bytes and stay valid until the call
  // returns; the bytes are sent without a copy. Blocks up to 0.25 s per unresponsive client.
  void sendFrameWithSize(const unsigned char* frame, FrameSize size, std::uint64_t timestamp,
                         std::uint32_t fpsNumerator, std::uint32_t fpsDenominator);

  // (The remaining members, the port and client-set properties and the message handler, are
  // declared by the implementation.)
};

}  // namespace fw
