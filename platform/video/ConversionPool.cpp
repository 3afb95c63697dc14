/*
 * Splits a range of items into pieces that worker threads and the calling thread work through
 * together. run() publishes a job that lives on its own stack, takes pieces through drain() as the
 * workers do, then waits until no worker is busy. Calls to run() must not overlap, since job_
 * holds one job.
 */
#include "platform/video/ConversionPool.h"

#include <algorithm>
#include <atomic>

namespace fw {

struct ConversionPool::Job {
  const std::function<void(int, int)>* work = nullptr;
  int count = 0;
  int piece = 1;
  int pieces = 0;
  std::atomic<int> next{0};
};

ConversionPool::ConversionPool(int threads) {
  // Counts from 1 because the thread calling run() works too: 4 threads start 3 workers.
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { workerLoop(); });
}

ConversionPool::~ConversionPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void ConversionPool::drain(Job& job) {
  for (int i = job.next.fetch_add(1); i < job.pieces; i = job.next.fetch_add(1)) {
    const int first = i * job.piece;
    (*job.work)(first, std::min(job.piece, job.count - first));
  }
}

void ConversionPool::run(int count, int piece, const std::function<void(int first, int n)>& work) {
  if (count <= 0) return;
  Job job;
  job.work = &work;
  job.count = count;
  job.piece = std::max(piece, 1);
  // Rounds up: 10 items in pieces of 4 make 3 pieces, the last holding 2.
  job.pieces = (count + job.piece - 1) / job.piece;
  if (workers_.empty() || job.pieces == 1) {
    drain(job);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    job_ = &job;
    ++generation_;
  }
  wake_.notify_all();
  drain(job);
  // Every piece is taken; those a worker took are done once no worker is busy. A worker that
  // wakes after this finds no job and sleeps again.
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return busy_ == 0; });
  job_ = nullptr;
}

void ConversionPool::workerLoop() {
  std::uint64_t seen = 0;
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || (job_ != nullptr && generation_ != seen); });
      if (stopping_) return;
      seen = generation_;
      job = job_;
      // Counted under the same lock that read job_, so run() cannot return while this worker still
      // uses the job.
      ++busy_;
    }
    drain(*job);
    std::lock_guard lock(mutex_);
    if (--busy_ == 0) idle_.notify_one();
  }
}

}  // namespace fw
