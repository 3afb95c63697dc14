#pragma once

// Threads for converting frames in bands of rows, made once and kept.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fw {

// A fixed set of worker threads that run the pieces of one job at a time together with the
// caller. The threads are made by the constructor and joined by the destructor, never per job.
// One run() at a time (the output stage runs one conversion per frame); any thread may call it.
class ConversionPool {
 public:
  // `threads` in all, the caller's included: threads - 1 workers (none for 1 or less).
  explicit ConversionPool(int threads);
  // Joins the workers; no run() may be in progress.
  ~ConversionPool();
  ConversionPool(const ConversionPool&) = delete;
  ConversionPool& operator=(const ConversionPool&) = delete;

  // Workers plus the caller.
  int threads() const { return static_cast<int>(workers_.size()) + 1; }

  // Calls work(first, n) once for each piece of [0, count) of `piece` elements (the last one may
  // be shorter), on the workers and on the caller, and returns when every piece is done. Whoever
  // is free takes the next piece, so a worker that the system does not schedule in time costs
  // the caller no more than doing its pieces itself. `work` must not throw.
  void run(int count, int piece, const std::function<void(int first, int n)>& work);

 private:
  struct Job;
  static void drain(Job& job);
  void workerLoop();

  std::mutex mutex_;
  std::condition_variable wake_;  // a new job, or stopping
  std::condition_variable idle_;  // the last busy worker left the job
  Job* job_ = nullptr;
  std::uint64_t generation_ = 0;
  int busy_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace fw
