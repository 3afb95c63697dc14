#pragma once

#include "output/server/VirtCamServer.h"

#include <cstdint>
#include <memory>

namespace fw {

// A reference-counted facade over one VirtCamServer with plain operations, for callers that
// want no C++ ownership of their own. Create with new; Release() at a count of zero deletes it.
// Not thread-safe: the count is plain arithmetic, for use from one thread.
class CVirtCamServer {
 public:
  CVirtCamServer();
  void Retain();
  void Release();
  void StartServer();
  void StopServer();
  void SendFrameWithSize(unsigned char* frame, FrameSize size, unsigned long long timestamp,
                         unsigned int fpsNumerator, unsigned int fpsDenominator);

 private:
  // Only Release() destroys the facade; it drops the server without stopping it.
  ~CVirtCamServer();
  CVirtCamServer(const CVirtCamServer&) = delete;
  CVirtCamServer& operator=(const CVirtCamServer&) = delete;

  std::int32_t referenceCount_ = 1;
  std::shared_ptr<VirtCamServer> server_;
};

}  // namespace fw
