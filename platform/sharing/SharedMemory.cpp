/*
 * Makes and maps the memory that frames travel in. create() yields a sealed, writable memfd,
 * duplicateFd() gives out further descriptors of it, and mapSealed() checks such a descriptor on
 * the receiving side and maps it read-only. Moves carry the mapping along and empty the source, so
 * reset() unmaps it once.
 */
#include "platform/sharing/SharedMemory.h"

#include "platform/foundation/Posix.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <utility>

namespace fw::sharing {

SharedMemory::SharedMemory(UniqueFd fd, std::uint8_t* data, std::size_t size, bool writable)
    : fd_(std::move(fd)), data_(data), size_(size), writable_(writable) {}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : fd_(std::move(other.fd_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      writable_(other.writable_) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    // The mapping held so far is released first, as its address and size are about to be
    // overwritten.
    reset();
    fd_ = std::move(other.fd_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    writable_ = other.writable_;
  }
  return *this;
}

SharedMemory::~SharedMemory() { reset(); }

void SharedMemory::reset() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  fd_.reset();
}

Expected<SharedMemory> SharedMemory::create(const char* name, std::size_t bytes) {
  if (bytes == 0) return Error{"cannot make empty frame memory"};
  UniqueFd fd(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return Error{posix::errnoText("cannot make frame memory")};
  // The size has to be set before the seals, which forbid any later ftruncate(). No write seal is
  // added, since the writable shared mapping below would then fail.
  if (::ftruncate(fd.get(), off_t(bytes)) != 0 ||
      ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    return Error{posix::errnoText("cannot size frame memory")};
  }
  void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (data == MAP_FAILED) return Error{posix::errnoText("cannot map frame memory")};
  return SharedMemory(std::move(fd), static_cast<std::uint8_t*>(data), bytes, true);
}

Expected<SharedMemory> SharedMemory::mapSealed(UniqueFd fd, std::size_t bytes) {
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Error{"not a memory file"};
  // A larger file is accepted; only its first `bytes` bytes are mapped.
  if (bytes == 0 || std::uint64_t(st.st_size) < bytes) return Error{"smaller than announced"};
  const int seals = ::fcntl(fd.get(), F_GET_SEALS);
  // Reading a mapped page beyond the end of a shortened file raises SIGBUS. An ordinary disk file
  // takes no seals, so F_GET_SEALS fails and it is refused here too.
  if (seals < 0 || (seals & F_SEAL_SHRINK) == 0) return Error{"not sealed against shrinking"};
  void* data = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (data == MAP_FAILED) return Error{posix::errnoText("cannot be mapped")};
  // The mapping keeps the memory; the descriptor is not needed any more.
  return SharedMemory(UniqueFd(), static_cast<std::uint8_t*>(data), bytes, false);
}

Expected<UniqueFd> SharedMemory::duplicateFd() const {
  // Memory from mapSealed() has kept no descriptor, so for it this ends in the error.
  UniqueFd copy(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy) return Error{posix::errnoText("cannot pass frame memory on")};
  return copy;
}

}  // namespace fw::sharing
