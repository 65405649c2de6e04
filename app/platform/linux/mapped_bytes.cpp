/*
 * Holds a growing byte buffer in a private anonymous mapping. An append that fits the spare room
 * only copies; a larger one enlarges the mapping first. Growing may move the mapping to another
 * address, so pointers and views taken before an append may not hold after it.
 */
#include "platform/linux/mapped_bytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace quintava::platform::lnx {

MappedBytes::~MappedBytes() {
  if (base_) ::munmap(base_, capacity_);
}

MappedBytes::MappedBytes(MappedBytes&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept {
  if (this != &other) {
    if (base_) ::munmap(base_, capacity_);
    base_ = std::exchange(other.base_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

bool MappedBytes::append(const void* bytes, std::size_t size) {
  if (size == 0) return true;
  if (size > capacity_ - size_) {
    // Pages never written cost nothing, so the mapping doubles.
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 5000 bytes into an empty buffer map 8192,
    // and 4000 more need 12288 but get the doubled 16384.
    const std::size_t needed = (size_ + size + page - 1) / page * page;
    const std::size_t capacity = std::max(needed, capacity_ * 2);
    void* grown = base_ ? ::mremap(base_, capacity_, capacity, MREMAP_MAYMOVE)
                        : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A failed mremap leaves the old mapping in place, so the bytes held so far stay readable.
    if (grown == MAP_FAILED) return false;
    base_ = static_cast<char*>(grown);
    capacity_ = capacity;
  }
  std::memcpy(base_ + size_, bytes, size);
  size_ += size;
  return true;
}

}  // namespace quintava::platform::lnx
