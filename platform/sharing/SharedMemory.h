#pragma once

// Memory shared between a publisher and its readers: a memfd and one mapping of it. Free of Qt.

#include "platform/foundation/Expected.h"
#include "platform/foundation/UniqueFd.h"

#include <cstddef>
#include <cstdint>

namespace fw::sharing {

// Owns a memfd and its mapping; unmaps and closes on destruction. Move-only. The bytes may be
// read from any thread; they live as long as the object.
class SharedMemory {
 public:
  // A new memfd of `bytes` bytes (more than 0), sealed against shrinking, growing and further
  // sealing, mapped for reading and writing.
  static Expected<SharedMemory> create(const char* name, std::size_t bytes);

  // Maps the first `bytes` bytes of memory a peer sent, read-only, once it is known to be safe
  // to read: a regular file (a memfd) of at least `bytes` bytes, sealed against shrinking, so
  // that the peer cannot truncate it under the reads. The error says what is wrong with it
  // ("not sealed against shrinking"). The descriptor is closed once the memory is mapped.
  static Expected<SharedMemory> mapSealed(UniqueFd fd, std::size_t bytes);

  SharedMemory() = default;
  SharedMemory(SharedMemory&& other) noexcept;
  SharedMemory& operator=(SharedMemory&& other) noexcept;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  ~SharedMemory();

  const std::uint8_t* data() const { return data_; }
  // Null for memory mapped read-only.
  std::uint8_t* writableData() const { return writable_ ? data_ : nullptr; }
  std::size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

  // A new descriptor of the same memory, for sending to a peer; only for memory made by create().
  Expected<UniqueFd> duplicateFd() const;

 private:
  SharedMemory(UniqueFd fd, std::uint8_t* data, std::size_t size, bool writable);
  void reset();

  UniqueFd fd_;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool writable_ = false;
};

}  // namespace fw::sharing
