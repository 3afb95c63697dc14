#pragma once

// A PipeWire video stream as a source: our own input stream linked to one node of the graph,
// its pictures converted to BGRA on the stream's thread.

#include "platform/foundation/UniqueFd.h"
#include "sources/VideoSource.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fw {

struct PipeWireStreamSettings {
  // The node to read: its object.serial (or node.name) for the session manager to link us to.
  std::string targetObject;
  // Or, for a remote that exposes one node (the ScreenCast portal's), that node's id.
  std::uint32_t targetNodeId = 0xffffffffu;
  // A connection to the daemon handed to us (the portal's OpenPipeWireRemote); empty: the
  // session's daemon.
  UniqueFd remote;
  // Our stream's node.name on the graph.
  std::string streamName = "framewell-source";
};

// Accepts BGRx, BGRA, RGBx, RGBA, YUY2, UYVY, NV12 and I420 of any size and rate, in buffers of
// shared memory (memfd or pointers); DMA-BUF is not asked for, so producers that can fall back
// hand over shared memory. A picture that does not fit its buffer is dropped with a line in the
// problem log only once; the node vanishing ends the source with a problem.
std::unique_ptr<VideoSource> makePipeWireStreamSource(PipeWireStreamSettings settings,
                                                      SourceHandlers handlers);

}  // namespace fw
