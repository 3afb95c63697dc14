#include "sources/FramePool.h"

#include <exception>
#include <limits>

namespace fw {

struct FramePool::Shared {
  std::mutex mutex;
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> free;
  std::size_t spare = 0;
};

FramePool::FramePool(std::size_t spare) : shared_(std::make_shared<Shared>()) { shared_->spare = spare; }

FramePool::~FramePool() = default;

FramePool::Writable FramePool::take(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  if (static_cast<std::size_t>(height) > std::numeric_limits<std::size_t>::max() / stride) return {};
  const std::size_t bytes = stride * static_cast<std::size_t>(height);

  std::unique_ptr<std::vector<std::uint8_t>> buffer;
  {
    std::lock_guard lock(shared_->mutex);
    // The newest buffer of the right size is the one most likely still in the cache.
    for (auto it = shared_->free.rbegin(); it != shared_->free.rend(); ++it) {
      if ((*it)->size() == bytes) {
        buffer = std::move(*it);
        shared_->free.erase(std::next(it).base());
        break;
      }
    }
  }
  if (!buffer) {
    // A size from a producer may be more than this machine has: no frame, never an exception.
    try {
      buffer = std::make_unique<std::vector<std::uint8_t>>(bytes);
    } catch (const std::exception&) {
      return {};
    }
  }

  std::uint8_t* pixels = buffer->data();
  // The frame's storage hands the buffer back to the pool (if it still exists) when the last
  // holder of the frame lets go.
  std::weak_ptr<Shared> home = shared_;
  std::shared_ptr<const void> storage(buffer.release(), [home](const void* p) {
    std::unique_ptr<std::vector<std::uint8_t>> owned(
        static_cast<std::vector<std::uint8_t>*>(const_cast<void*>(p)));
    if (auto pool = home.lock()) {
      std::lock_guard lock(pool->mutex);
      if (pool->free.size() < pool->spare) pool->free.push_back(std::move(owned));
    }
  });

  auto frame = std::make_shared<VideoFrame>();
  frame->width = width;
  frame->height = height;
  frame->stride = stride;
  frame->pixels = pixels;
  frame->storage = std::move(storage);
  return {std::move(frame), pixels};
}

}  // namespace fw
