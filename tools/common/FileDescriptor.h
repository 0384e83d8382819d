/*
 * Gives a file descriptor a single owner that closes it; declaring the moves leaves the class
 * without copies.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace zeroconfig::tools {

// An open file descriptor, closed when the object goes; -1 holds none.
class FileDescriptor {
 public:
  FileDescriptor() noexcept = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  // The source is left with -1, so its destructor closes nothing.
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    // Without this test, a self-move would close the descriptor it should keep.
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~FileDescriptor() { Close(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }

 private:
  void Close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
};

}  // namespace zeroconfig::tools
