#pragma once

// One message to many stream sockets on a few threads at once: each thread sends to its share of
// the sockets with wire::sendToAll and the same deadline, so that copying a large message into
// the kernel for many peers runs on several cores and costs about what the slowest peer costs.
// Plain C++ without Qt.

#include "platform/ports/PortWire.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace fw::wire {

class ParallelSender {
 public:
  // Up to `helpers` threads besides the caller's; they are made on first need and wait while
  // there is nothing to send. defaultHelpers() suits this process's processors.
  explicit ParallelSender(std::size_t helpers = defaultHelpers());
  // Ends the threads; no send may be in progress.
  ~ParallelSender();
  ParallelSender(const ParallelSender&) = delete;
  ParallelSender& operator=(const ParallelSender&) = delete;

  // wire::sendToAll(), shared out: returns when every socket is done or the deadline passed.
  // Small messages, and few sockets, are sent on the calling thread alone. One call at a time.
  std::vector<SendResult> sendToAll(std::span<const int> fds, const Header& header,
                                    std::span<const ConstBytes> components, Deadline deadline);

  // Half the processors this process may run on, less the caller's, at most 3.
  static std::size_t defaultHelpers();

  // Below this many bytes a message goes out on the calling thread alone.
  static constexpr std::size_t kParallelFrom = std::size_t{256} * 1024;

 private:
  struct Job {
    std::span<const int> fds;
    const Header* header = nullptr;
    std::span<const ConstBytes> components;
    Deadline deadline;
    std::vector<SendResult>* results = nullptr;
    std::size_t shares = 0;  // how many parts the sockets are cut into
  };

  void sendShare(const Job& job, std::size_t share);
  void work(std::size_t index);

  std::size_t helpers_;
  std::mutex callMutex_;  // one send at a time
  std::mutex mutex_;      // guards what follows
  std::condition_variable wake_;
  std::condition_variable done_;
  Job job_;
  std::uint64_t generation_ = 0;  // counts jobs handed out
  std::size_t pending_ = 0;       // helpers' shares of the current job not done yet
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace fw::wire
