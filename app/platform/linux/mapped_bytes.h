#pragma once
// Bytes in pages of their own, outside the allocator's heap: growing moves no byte (the pages are
// remapped), and dropping them gives the memory back to the system at once, however large they
// grew. For values as large as a clipboard's image: the allocator would keep such blocks for later
// once it has seen a few of them, and a program that read one would stay that large.
#include <cstddef>
#include <string_view>

namespace quintava::platform::lnx {

class MappedBytes {
 public:
  MappedBytes() = default;
  ~MappedBytes();
  MappedBytes(MappedBytes&& other) noexcept;
  MappedBytes& operator=(MappedBytes&& other) noexcept;
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;

  // Appends `size` bytes; false when the system has no memory for them (nothing is appended).
  bool append(const void* bytes, std::size_t size);
  const char* data() const { return base_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {base_, size_}; }

 private:
  char* base_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
};

}  // namespace quintava::platform::lnx
