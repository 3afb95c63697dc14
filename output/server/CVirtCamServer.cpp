/*
 * Forwards start, stop and frame calls to the one VirtCamServer that the constructor creates, and
 * deletes itself when its count reaches zero.
 */
#include "output/server/CVirtCamServer.h"

namespace fw {

CVirtCamServer::CVirtCamServer() : server_(std::make_shared<VirtCamServer>()) {}

CVirtCamServer::~CVirtCamServer() = default;

void CVirtCamServer::Retain() { ++referenceCount_; }

// The count starts at 1 for the creator; after the last Release() the pointer must not be used.
void CVirtCamServer::Release() {
  if (--referenceCount_ == 0) delete this;
}

void CVirtCamServer::StartServer() {
  if (server_) server_->startVirtCamServer();
}

void CVirtCamServer::StopServer() {
  if (server_) server_->stopVirtCamServer();
}

void CVirtCamServer::SendFrameWithSize(unsigned char* frame, FrameSize size, unsigned long long timestamp,
                                       unsigned int fpsNumerator, unsigned int fpsDenominator) {
  if (server_) server_->sendFrameWithSize(frame, size, timestamp, fpsNumerator, fpsDenominator);
}

}  // namespace fw
