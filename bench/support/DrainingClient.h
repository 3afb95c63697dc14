#pragma once

// A camera client for benchmarks: on a thread of its own it registers with the frame server
// under `service` (trying again every 10 ms until one is there) and takes every frame off the
// connection, counting them, until it is destroyed or the server closes the connection.

#include "output/client/FrameProtocolClient.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace fw::bench {

class DrainingClient {
 public:
  explicit DrainingClient(const std::string& service) {
    thread_ = std::thread([this, service] {
      std::unique_ptr<FrameProtocolClient> client;
      while (!stop_ && !client) {
        if (auto opened = FrameProtocolClient::open(service)) {
          client = std::move(*opened);
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      while (!stop_ && client) {
        const auto event = client->next(std::chrono::milliseconds(100));
        if (event.kind == FrameProtocolClient::EventKind::Frame) ++frames_;
        if (event.kind == FrameProtocolClient::EventKind::Closed) break;
      }
    });
  }
  ~DrainingClient() {
    stop_ = true;
    thread_.join();
  }
  DrainingClient(const DrainingClient&) = delete;
  DrainingClient& operator=(const DrainingClient&) = delete;

  // Frames taken so far; any thread.
  std::uint64_t frames() const { return frames_; }
  // The client's thread, for measuring its CPU time.
  pthread_t handle() { return thread_.native_handle(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> frames_{0};
  std::thread thread_;
};

}  // namespace fw::bench
