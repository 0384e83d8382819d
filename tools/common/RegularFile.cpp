/*
 * Reads a whole file through one descriptor: it is opened, checked with fstat, then read until end
 * of file. The size from fstat only sets the first buffer; the bytes read decide the result, so a
 * file that shrinks or grows meanwhile comes back as read, within max_size.
 */
#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "FileDescriptor.h"

namespace zeroconfig::tools {
namespace {

// "64 MiB" for a whole number of mebibytes, else the number of bytes.
std::string SizeText(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string ReadRegularFile(const std::string& path, std::size_t max_size) {
  const auto fail = [&path](const std::string& why) { return FileError(path + ": " + why); };
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) throw fail(std::strerror(errno));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throw fail(std::strerror(errno));
  if (!S_ISREG(status.st_mode)) throw fail("not a regular file");
  const auto size = static_cast<std::size_t>(status.st_size);
  if (size > max_size) {
    throw fail("the file holds " + std::to_string(size) + " bytes, more than the limit of " +
               SizeText(max_size));
  }
  // One byte more than the size, so that a file grown since fstat shows.
  std::string content(size + 1, '\0');
  std::size_t length = 0;
  for (;;) {
    // A full buffer means the file outgrew it. With a limit of 10 and a size of 6 the buffer holds
    // 7 bytes, then min(11, 14) = 11; filling those 11 throws. The one byte past the limit tells a
    // file of exactly max_size from a longer one.
    if (length == content.size()) {
      if (length > max_size) {
        throw fail("the file grew past the limit of " + SizeText(max_size) + " while read");
      }
      content.resize(std::min(max_size + 1, 2 * length));
    }
    const ssize_t count = ::read(file.get(), content.data() + length, content.size() - length);
    if (count == 0) break;
    // An interrupted read adds nothing, and the loop tries again.
    if (count < 0 && errno != EINTR) throw fail(std::strerror(errno));
    if (count > 0) length += static_cast<std::size_t>(count);
  }
  content.resize(length);
  return content;
}

}  // namespace zeroconfig::tools
