// The peak memory of decoding an answer of 100,000 nodes (or the count given
// as the first argument), in a run of its own: bench_decode_memory [NODES].
// `bench_decode_memory zeros MB` decodes instead a hostile answer of MB
// megabytes whose node list holds bare `0` elements, the densest list there
// is (two bytes per entry): the worst case per answer byte.
//
// Two measures, both taken from the moment the answer exists (as the bus
// client's reply) to the end of the decode:
// - allocated: the high-water mark of the bytes held through operator new
//   (every allocation of the library and of simdjson), counted by replacing
//   the global allocation functions; this counts buffers that simdjson sizes
//   for the worst case but never touches;
// - resident: the high-water mark of the process's resident set (VmHWM, reset
//   through /proc/self/clear_refs just before the decode), the memory the
//   decode really occupies.
// The records are what the caller's list holds afterwards (counted bytes).
// The target: the peak above the answer stays under 3 * answer + records.
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "DecodeAnswers.h"
#include "zeroconfig/MessageToNodeList.h"

namespace {

using ORVA::DString;

std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void* Counted(void* p) {
  if (p == nullptr) return nullptr;
  const long long live = g_live += static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void Release(void* p) noexcept {
  if (p == nullptr) return;
  g_live -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}

void* Allocate(std::size_t size, std::size_t alignment = 0) {
  void* p = alignment > alignof(std::max_align_t)
                ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                : std::malloc(size == 0 ? 1 : size);
  return Counted(p);
}

// kB of a line of /proc/self/status ("VmRSS", "VmHWM").
long long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atoll(line.c_str() + prefix.size());
  }
  return -1;
}

bool ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

double Mb(long long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* p = Allocate(size, static_cast<std::size_t>(alignment))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }

namespace {

// An answer of about `bytes` bytes: a node list of bare `0` elements.
std::string ZerosAnswer(std::size_t bytes) {
  std::string text = R"({"ZeroConfig":{"Node":[0)";
  text.reserve(bytes + 8);
  while (text.size() + 2 + 3 <= bytes) text += ",0";
  return text + "]}}";
}

}  // namespace

int main(int argc, char** argv) {
  const bool zeros = argc > 2 && std::string(argv[1]) == "zeros";
  DString answer;
  {
    const std::string text =
        zeros ? ZerosAnswer(static_cast<std::size_t>(std::strtod(argv[2], nullptr) * 1e6))
              : bench::MakeAnswer(argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000);
    answer = DString(text.data(), text.size());
  }
  const long long n = answer.GetLength();
  std::vector<ORVA::ZeroConfig::ServiceNode> list;

  const bool rss_reset = ResetPeakRss();
  const long long rss_before = StatusKb("VmRSS") * 1024;
  const long long live_before = g_live.load();
  g_peak = live_before;

  std::string refused;
  std::int32_t decoded = 0;
  try {
    decoded = ORVA::ZeroConfig::MessageToNodeList(answer, list);
  } catch (const std::length_error& error) {
    refused = error.what();
  }

  const long long allocated_peak = g_peak.load() - live_before;
  const long long records = g_live.load() - live_before;
  const long long resident_peak = StatusKb("VmHWM") * 1024 - rss_before;
  const long long limit = 3 * n + records;

  if (refused.empty()) {
    std::printf("nodes decoded           %d\n", decoded);
  } else {
    std::printf("refused                 %s\n", refused.c_str());
  }
  std::printf("answer                  %10.1f MB\n", Mb(n));
  std::printf("records (list + texts)  %10.1f MB\n", Mb(records));
  std::printf("target: 3*answer+records %9.1f MB\n", Mb(limit));
  std::printf("peak allocated          %10.1f MB  = %.2f * answer + records  (%s)\n",
              Mb(allocated_peak),
              static_cast<double>(allocated_peak - records) / static_cast<double>(n),
              allocated_peak < limit ? "under the target" : "over the target");
  if (rss_reset) {
    std::printf("peak resident           %10.1f MB  = %.2f * answer + records  (%s)\n",
                Mb(resident_peak),
                static_cast<double>(resident_peak - records) / static_cast<double>(n),
                resident_peak < limit ? "under the target" : "over the target");
  } else {
    std::printf("peak resident           unavailable (/proc/self/clear_refs not writable)\n");
  }
  return 0;
}
