/*
 * Keeps a live list of the video producing nodes on the PipeWire graph, fed by registry events and
 * read from other threads through nodes(). A client event fills in application names, a node event
 * adds or replaces an entry, and a removal or a lost core connection takes entries out. The loop's
 * thread changes the list under mutex_ and calls the handlers only after releasing it, so a
 * handler may call nodes() itself. stop() ends that thread before it takes down the listeners.
 */
#include "sources/pipewire/PipeWireNodes.h"

#include "sources/pipewire/PipeWireLoop.h"

#include <pipewire/pipewire.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

namespace fw {

std::string pipeWireNodeDisplayName(const std::string& description, const std::string& nick,
                                    const std::string& name) {
  if (!description.empty()) return description;
  if (!nick.empty()) return nick;
  return name;
}

namespace {

// A missing dictionary, a missing key and an empty value all come out as an empty string, so
// callers test only for empty().
std::string property(const spa_dict* props, const char* key) {
  const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
  return value != nullptr ? value : "";
}

bool isVideoProducer(const std::string& mediaClass) {
  return mediaClass == "Video/Source" || mediaClass == "Stream/Output/Video";
}

class NodeList final : public PipeWireNodeList {
 public:
  NodeList(Handlers handlers, std::string ownNodeName)
      : handlers_(std::move(handlers)), ownNodeName_(std::move(ownNodeName)), loop_("framewell-nodes") {}
  // The callbacks use nodes_ and order_, which are declared after loop_ and so destroyed before
  // it; the thread must have ended by then.
  ~NodeList() override { stop(); }

  Status start() override {
    if (started_) return {};
    started_ = true;
    if (Status connected = loop_.connect(); !connected) return connected;
    // connect() has already started the thread. Holding the lock until the listeners are in place
    // keeps it from dispatching events that nobody would hear yet.
    loop_.lock();
    // PipeWire keeps the pointer to this table and does not copy it, so the table is static;
    // `self` is the object passed along with the listener.
    static const pw_registry_events registryEvents = [] {
      pw_registry_events e{};
      e.version = PW_VERSION_REGISTRY_EVENTS;
      e.global = [](void* self, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
        static_cast<NodeList*>(self)->onGlobal(id, type, props);
      };
      e.global_remove = [](void* self, uint32_t id) { static_cast<NodeList*>(self)->onGlobalRemove(id); };
      return e;
    }();
    static const pw_core_events coreEvents = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.error = [](void* self, uint32_t id, int, int res, const char* message) {
        static_cast<NodeList*>(self)->onCoreError(id, res, message);
      };
      return e;
    }();
    pw_core_add_listener(loop_.core(), &coreListener_, &coreEvents, this);
    registry_ = pw_core_get_registry(loop_.core(), PW_VERSION_REGISTRY, 0);
    if (registry_ != nullptr) pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
    loop_.unlock();
    if (registry_ == nullptr) return Error{"cannot read the PipeWire registry"};
    return {};
  }

  void stop() override {
    loop_.stopThread();
    if (registry_ != nullptr) {
      spa_hook_remove(&registryListener_);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
      registry_ = nullptr;
    }
    // started_ and core() together tell that the listener was added: core() is null after a failed
    // connection, and started_ is false on a second stop(), such as the destructor's.
    if (started_ && loop_.core() != nullptr) spa_hook_remove(&coreListener_);
    started_ = false;
  }

  std::vector<PipeWireNode> nodes() const override {
    std::lock_guard lock(mutex_);
    std::vector<PipeWireNode> list;
    // nodes_ is sorted by id, so order_ supplies the order of appearance: nodes 70 and then 45 are
    // listed as 70, 45.
    for (const Entry& entry : order_)
      if (auto it = nodes_.find(entry.id); it != nodes_.end()) list.push_back(it->second.node);
    return list;
  }

 private:
  struct Known {
    PipeWireNode node;
    std::optional<std::uint32_t> clientId;
    std::string ownAppName;  // the node's own application.name
  };
  struct Entry {
    std::uint32_t id;
  };

  // Registry callbacks: the loop's thread, its lock held.
  void onGlobal(std::uint32_t id, const char* type, const spa_dict* props) {
    if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
      const std::string appName = property(props, PW_KEY_APP_NAME);
      clients_[id] = appName;
      // Nodes announced before their client learn their application now.
      std::vector<PipeWireNode> changed;
      {
        std::lock_guard lock(mutex_);
        for (auto& [nodeId, known] : nodes_) {
          // A client without a name leaves the node's own application name standing, and an
          // unchanged name is not announced again.
          if (known.clientId == id && !appName.empty() && known.node.appName != appName) {
            known.node.appName = appName;
            changed.push_back(known.node);
          }
        }
      }
      for (const PipeWireNode& node : changed)
        if (handlers_.appeared) handlers_.appeared(node);
      return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
    const std::string mediaClass = property(props, PW_KEY_MEDIA_CLASS);
    const std::string nodeName = property(props, PW_KEY_NODE_NAME);
    if (!isVideoProducer(mediaClass) || nodeName == ownNodeName_) return;

    Known known;
    known.node.id = id;
    const std::string serial = property(props, PW_KEY_OBJECT_SERIAL);
    known.node.serial = serial.empty() ? 0 : std::strtoull(serial.c_str(), nullptr, 10);
    known.node.name = pipeWireNodeDisplayName(property(props, PW_KEY_NODE_DESCRIPTION),
                                              property(props, PW_KEY_NODE_NICK), nodeName);
    known.node.nodeName = nodeName;
    known.node.mediaClass = mediaClass;
    known.ownAppName = property(props, PW_KEY_APP_NAME);
    const std::string client = property(props, PW_KEY_CLIENT_ID);
    if (!client.empty())
      known.clientId = static_cast<std::uint32_t>(std::strtoul(client.c_str(), nullptr, 10));
    known.node.appName = known.ownAppName;
    // The client's name wins over the node's own: a node saying "A" whose client says "B" gets
    // "B". If the client is still unknown, "A" stays until the client's event arrives.
    if (known.clientId) {
      if (auto it = clients_.find(*known.clientId); it != clients_.end() && !it->second.empty())
        known.node.appName = it->second;
    }
    {
      std::lock_guard lock(mutex_);
      // An id announced again gets new details but keeps its place in the list.
      if (nodes_.find(id) == nodes_.end()) order_.push_back({id});
      nodes_[id] = known;
    }
    if (handlers_.appeared) handlers_.appeared(known.node);
  }

  void onGlobalRemove(std::uint32_t id) {
    // Clients and nodes share one id space and the event does not say which went, so both maps are
    // tried. Only a listed node is reported as vanished.
    clients_.erase(id);
    bool wasNode = false;
    {
      std::lock_guard lock(mutex_);
      wasNode = nodes_.erase(id) > 0;
      order_.erase(std::remove_if(order_.begin(), order_.end(), [id](const Entry& e) { return e.id == id; }),
                   order_.end());
    }
    if (wasNode && handlers_.vanished) handlers_.vanished(id);
  }

  void onCoreError(std::uint32_t id, int res, const char* message) {
    // Errors about other objects (a proxy of ours) are not the end of the list.
    if (id != PW_ID_CORE) return;
    std::vector<std::uint32_t> gone;
    {
      std::lock_guard lock(mutex_);
      // The ids are copied so that the list is already empty when the handlers run.
      for (const Entry& entry : order_) gone.push_back(entry.id);
      nodes_.clear();
      order_.clear();
    }
    for (std::uint32_t node : gone)
      if (handlers_.vanished) handlers_.vanished(node);
    const std::string why = message != nullptr ? message : std::strerror(-res);
    if (handlers_.problem)
      handlers_.problem("the connection to PipeWire ended (" + why + "); is PipeWire running?");
  }

  Handlers handlers_;
  std::string ownNodeName_;
  PipeWireLoop loop_;
  pw_registry* registry_ = nullptr;
  spa_hook registryListener_{};
  spa_hook coreListener_{};
  bool started_ = false;

  std::map<std::uint32_t, std::string> clients_;  // loop thread only
  mutable std::mutex mutex_;                      // guards nodes_ and order_
  std::map<std::uint32_t, Known> nodes_;
  std::vector<Entry> order_;
};

}  // namespace

std::unique_ptr<PipeWireNodeList> makePipeWireNodeList(PipeWireNodeList::Handlers handlers,
                                                       std::string ownNodeName) {
  return std::make_unique<NodeList>(std::move(handlers), std::move(ownNodeName));
}

}  // namespace fw
