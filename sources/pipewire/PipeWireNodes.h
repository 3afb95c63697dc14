#pragma once

// The video streams other programs offer on the PipeWire graph: every node whose media.class is
// "Video/Source" or "Stream/Output/Video", as the registry announces them.

#include "platform/foundation/Expected.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fw {

struct PipeWireNode {
  std::uint32_t id = 0;      // the registry id; reused by the daemon once the node is gone
  std::uint64_t serial = 0;  // object.serial: never reused while the daemon runs; 0 when not given
  std::string name;          // node.description, else node.nick, else node.name
  std::string appName;       // the producing client's application.name, else the node's own; may be empty
  std::string nodeName;      // node.name
  std::string mediaClass;
  bool operator==(const PipeWireNode&) const = default;
};

// The name a node is listed by: the first non-empty of description, nick and name.
std::string pipeWireNodeDisplayName(const std::string& description, const std::string& nick,
                                    const std::string& name);

class PipeWireNodeList {
 public:
  // Every handler runs on the list's own PipeWire thread, one at a time, never after stop() (or
  // the destructor) has returned.
  struct Handlers {
    // A node appeared, or the details of one already announced changed (same id): its producer's
    // client became known, say.
    std::function<void(const PipeWireNode&)> appeared;
    std::function<void(std::uint32_t id)> vanished;
    // The daemon went away or refused us; the list is empty from then on (vanished was called
    // for every node first).
    std::function<void(const std::string&)> problem;
  };

  virtual ~PipeWireNodeList() = default;
  // Connects to the session's daemon and starts announcing; the nodes present come first. The
  // error is one sentence ("no PipeWire daemon to connect to: ...").
  virtual Status start() = 0;
  virtual void stop() = 0;
  // The nodes announced so far and not vanished, in the order they appeared. Any thread.
  virtual std::vector<PipeWireNode> nodes() const = 0;
};

// Nodes whose node.name is `ownNodeName` (the camera's own node) are never listed.
std::unique_ptr<PipeWireNodeList> makePipeWireNodeList(PipeWireNodeList::Handlers handlers,
                                                       std::string ownNodeName = "framewell-camera");

}  // namespace fw
