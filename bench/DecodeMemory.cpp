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
// Both are taken for the first decode of the process, which makes its parse
// buffers, and for the next one, which finds them in the pool.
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

// The peaks of one decode of `answer` into an empty list, from the moment it
// is called; the list is let go afterwards, as a caller does before its next
// query.
struct Peaks {
  std::int32_t decoded = 0;
  std::string refused;
  long long allocated = 0;
  long long records = 0;
  long long kept = 0;       // allocated still once the records are gone
  long long resident = -1;  // above the resident set before; -1: unavailable
  long long resident_before = 0;
};

Peaks Decode(const DString& answer) {
  Peaks peaks;
  std::vector<ORVA::ZeroConfig::ServiceNode> list;
  const bool rss_reset = ResetPeakRss();
  peaks.resident_before = StatusKb("VmRSS") * 1024;
  const long long live_before = g_live.load();
  g_peak = live_before;
  try {
    peaks.decoded = ORVA::ZeroConfig::MessageToNodeList(answer, list);
  } catch (const std::length_error& error) {
    peaks.refused = error.what();
  }
  peaks.allocated = g_peak.load() - live_before;
  if (rss_reset) peaks.resident = StatusKb("VmHWM") * 1024 - peaks.resident_before;
  const long long live_after = g_live.load();
  std::vector<ORVA::ZeroConfig::ServiceNode>().swap(list);
  peaks.kept = g_live.load() - live_before;
  peaks.records = live_after - g_live.load();
  return peaks;
}

void Print(const char* title, const Peaks& peaks, long long n) {
  const long long limit = 3 * n + peaks.records;
  std::printf("%s\n", title);
  if (peaks.refused.empty()) {
    std::printf("  nodes decoded           %d\n", peaks.decoded);
  } else {
    std::printf("  refused                 %s\n", peaks.refused.c_str());
  }
  std::printf("  records (list + texts)  %10.1f MB\n", Mb(peaks.records));
  std::printf("  peak allocated          %10.1f MB  = %.2f * answer + records  (%s)\n",
              Mb(peaks.allocated),
              static_cast<double>(peaks.allocated - peaks.records) / static_cast<double>(n),
              peaks.allocated < limit ? "under the target" : "over the target");
  if (peaks.resident >= 0) {
    std::printf(
        "  peak resident added     %10.1f MB  = %.2f * answer + records  (%s), above %.1f MB\n",
        Mb(peaks.resident),
        static_cast<double>(peaks.resident - peaks.records) / static_cast<double>(n),
        peaks.resident < limit ? "under the target" : "over the target", Mb(peaks.resident_before));
  } else {
    std::printf("  peak resident           unavailable (/proc/self/clear_refs not writable)\n");
  }
  std::printf("  kept by the pool after  %10.1f MB\n", Mb(peaks.kept));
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
  std::printf("answer                  %10.1f MB\n", Mb(n));
  std::printf("target: peak under 3 * answer + records\n");
  Print("the first decode of the process", Decode(answer), n);
  Print("the next decode (parse buffers from the pool)", Decode(answer), n);
  return 0;
}
