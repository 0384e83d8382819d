// ESC_JSON over values of 16 bytes and 4 KiB, plain and with bytes to escape,
// beside a memcpy of the same bytes as the floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "json/EscJson.h"

namespace {

using ORVA::DString;
using ORVA::ESC_JSON;

// A value of `size` bytes; with `escapes`, every eighth byte needs escaping.
std::string MakeValue(std::size_t size, bool escapes) {
  std::string value;
  for (std::size_t i = 0; i < size; ++i) {
    value.push_back(escapes && i % 8 == 7 ? "\"\\/\n"[i / 8 % 4] : static_cast<char>('a' + i % 26));
  }
  return value;
}

void BM_EscJson(benchmark::State& state) {
  const std::string value =
      MakeValue(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    DString escaped = ESC_JSON(value.c_str(), static_cast<std::int32_t>(value.size()));
    benchmark::DoNotOptimize(escaped.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * value.size()));
}

void BM_MemcpyFloor(benchmark::State& state) {
  const std::string value =
      MakeValue(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    DString copy;
    char* area = copy.GetBuffer(static_cast<int>(value.size() * 2));
    std::memcpy(area, value.data(), value.size());
    copy.ReleaseBuffer(static_cast<int>(value.size()));
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * value.size()));
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"bytes", "escapes"});
  for (int size : {16, 4096}) {
    for (int escapes : {0, 1}) b->Args({size, escapes});
  }
}

BENCHMARK(BM_EscJson)->Apply(Sizes);
BENCHMARK(BM_MemcpyFloor)->Apply(Sizes);

}  // namespace
