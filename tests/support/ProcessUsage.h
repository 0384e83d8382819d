#pragma once

// Readings of the test process's own resources, from /proc/self and the
// allocator, to show that calls leave them where they were.

#include <cstddef>

namespace zeroconfig::testing {

// The number of open file descriptors (entries of /proc/self/fd).
std::size_t OpenFileDescriptors();

// The number of threads of the process ("Threads" of /proc/self/status).
std::size_t ThreadCount();

// The bytes the heap holds allocated, over all threads: the sanitizer's
// count in a sanitized build, else the allocator's (the test binaries that
// link this keep the allocator at one arena, so that its figures cover every
// thread).
std::size_t HeapBytesInUse();

// The resident set ("VmRSS") and its peak ("VmHWM") in bytes.
std::size_t ResidentBytes();
std::size_t PeakResidentBytes();

// The resident bytes that one byte of the program's own memory costs: 1,
// but more under ThreadSanitizer, whose shadow memory is resident beside it.
std::size_t ResidentBytesPerByte();

// Lowers the recorded peak of the resident set to the present resident set,
// so that PeakResidentBytes() tells the peak from now on.
void ResetPeakResident();

}  // namespace zeroconfig::testing
