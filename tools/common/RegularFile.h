#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace zeroconfig::tools {

// A file that cannot be read. The message reads "PATH: what is wrong".
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The most a file that the tools read may hold: 64 MiB. A larger nodes file
// would cost the service several times its size in memory while loading.
inline constexpr std::size_t kMaxFileSize = std::size_t{64} << 20;

// The whole content of `path`, which must name a regular file of at most
// `max_size` bytes; the size is checked before anything is read. Opening does
// not block, so a pipe or a device is refused instead of waited on. Throws
// FileError, and std::bad_alloc without the memory for the content.
std::string ReadRegularFile(const std::string& path, std::size_t max_size = kMaxFileSize);

}  // namespace zeroconfig::tools
