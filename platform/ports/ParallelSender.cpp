#include "platform/ports/ParallelSender.h"

#include <sched.h>

#include <algorithm>

namespace fw::wire {

ParallelSender::ParallelSender(std::size_t helpers) : helpers_(helpers) {}

ParallelSender::~ParallelSender() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

std::size_t ParallelSender::defaultHelpers() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return std::size_t(std::clamp(cpus / 2 - 1, 0, 3));
}

std::vector<SendResult> ParallelSender::sendToAll(std::span<const int> fds, const Header& header,
                                                  std::span<const ConstBytes> components, Deadline deadline) {
  std::size_t bytes = 0;
  for (const ConstBytes& c : components) bytes += c.size;
  // Each share should have a couple of sockets; waking a thread costs more than a small send.
  const std::size_t shares = bytes < kParallelFrom ? 1 : std::min(helpers_ + 1, fds.size() / 2);
  if (shares <= 1) return wire::sendToAll(fds, header, components, deadline);

  std::lock_guard call(callMutex_);
  std::vector<SendResult> results(fds.size());
  {
    std::lock_guard lock(mutex_);
    while (threads_.size() < helpers_) threads_.emplace_back([this, i = threads_.size()] { work(i); });
    job_ = {fds, &header, components, deadline, &results, shares};
    pending_ = shares - 1;
    ++generation_;
  }
  wake_.notify_all();
  // The caller sends the first share itself.
  sendShare(job_, 0);
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return pending_ == 0; });
  return results;
}

void ParallelSender::sendShare(const Job& job, std::size_t share) {
  // Contiguous parts of nearly the same size, so that results land in the order of the sockets.
  const std::size_t n = job.fds.size();
  const std::size_t begin = n * share / job.shares;
  const std::size_t end = n * (share + 1) / job.shares;
  const std::vector<SendResult> part =
      wire::sendToAll(job.fds.subspan(begin, end - begin), *job.header, job.components, job.deadline);
  std::copy(part.begin(), part.end(), job.results->begin() + std::ptrdiff_t(begin));
}

void ParallelSender::work(std::size_t index) {
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    // Helper `index` takes share index + 1, when the job has that many.
    if (index + 1 >= job_.shares) continue;
    const Job job = job_;
    lock.unlock();
    sendShare(job, index + 1);
    lock.lock();
    if (--pending_ == 0) done_.notify_one();
  }
}

}  // namespace fw::wire
