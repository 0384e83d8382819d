#include "support/ProcessUsage.h"

#include <malloc.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#if defined(__SANITIZE_THREAD__)
#define ZEROCONFIG_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEROCONFIG_THREAD_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(ZEROCONFIG_THREAD_SANITIZER)
#define ZEROCONFIG_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEROCONFIG_SANITIZED_HEAP 1
#endif
#endif

#ifdef ZEROCONFIG_SANITIZED_HEAP
// The sanitizer runtime's count of the bytes allocated and not freed (its
// header does not come with every compiler).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zeroconfig::testing {
namespace {

// glibc's figures cover its main arena only; with one arena for all threads,
// set before any thread starts, they cover the whole heap.
[[maybe_unused]] const bool kOneArena = mallopt(M_ARENA_MAX, 1) == 1;

// The number in kB of the line `key` of /proc/self/status, in bytes when
// `kilobytes`.
std::size_t StatusField(const std::string& key, bool kilobytes) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, key.size() + 1, key + ":") == 0) {
      const std::size_t value = std::stoull(line.substr(key.size() + 1));
      return kilobytes ? value * 1024 : value;
    }
  }
  throw std::runtime_error("no " + key + " in /proc/self/status");
}

}  // namespace

std::size_t OpenFileDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  // The iterator's own descriptor on the directory was open while counting.
  return count - 1;
}

std::size_t ThreadCount() { return StatusField("Threads", false); }

std::size_t HeapBytesInUse() {
#ifdef ZEROCONFIG_SANITIZED_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 figures = mallinfo2();
  // Chunks in the arena, and the large blocks mapped on their own.
  return figures.uordblks + figures.hblkhd;
#endif
}

std::size_t ResidentBytes() { return StatusField("VmRSS", true); }

std::size_t PeakResidentBytes() { return StatusField("VmHWM", true); }

std::size_t ResidentBytesPerByte() {
#ifdef ZEROCONFIG_THREAD_SANITIZER
  // Four bytes of shadow for each byte of memory the program touches.
  return 5;
#else
  return 1;
#endif
}

void ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5\n";
  if (!clear.flush()) throw std::runtime_error("cannot reset the peak resident set");
}

}  // namespace zeroconfig::testing
