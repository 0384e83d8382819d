#pragma once

#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <system_error>

namespace zeroconfig::testing {

// A text of `size` bytes that costs no memory and cannot be read: a view over
// an address range mapped without access, so that any read of it crashes. It
// shows that a size check comes before the bytes are read.
class UnreadableText {
 public:
  explicit UnreadableText(std::size_t size) : size_(size) {
    address_ = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (address_ == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "mmap");
  }
  UnreadableText(const UnreadableText&) = delete;
  UnreadableText& operator=(const UnreadableText&) = delete;
  ~UnreadableText() { munmap(address_, size_); }

  const char* data() const noexcept { return static_cast<const char*>(address_); }
  std::string_view view() const noexcept { return {data(), size_}; }

 private:
  std::size_t size_;
  void* address_;
};

}  // namespace zeroconfig::testing
