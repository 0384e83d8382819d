// The time a restarted registry service takes until it answers, with
// 100,000, 500,000 and 1,000,000 live nodes in the bucket: from its start
// to the first query answered with nodes. The bucket is filled straight
// through JetStream, TTLs of an hour; each size has a nats-server of its
// own on a free loopback port.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BenchConnection.h"
#include "ScaleNodes.h"
#include "protocol/BusProtocol.h"
#include "support/JetStreamServer.h"
#include "support/QueryRequests.h"
#include "support/RegistryBucket.h"
#include "support/ToolProcess.h"

namespace {

using zeroconfig::bench::BenchConnection;
using zeroconfig::bench::kScaleTypes;
using zeroconfig::bench::ScaleNodeOf;
using zeroconfig::bench::ScaleTypeName;
using zeroconfig::testing::JetStreamServer;
using zeroconfig::testing::RegistryBucket;
using zeroconfig::testing::ToolProcess;

// Written in batches, so that the nodes of a million are never all in
// memory at once.
constexpr int kBatch = 50000;
constexpr auto kGiveUp = std::chrono::minutes(5);

void BM_RegistryRestart(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  JetStreamServer bus;
  {
    RegistryBucket bucket(bus.url());
    bucket.Create();
    for (int first = 0; first < nodes; first += kBatch) {
      std::vector<zeroconfig::service::Announced> batch;
      for (int index = first; index < std::min(nodes, first + kBatch); ++index) {
        batch.push_back(ScaleNodeOf(index));
      }
      bucket.Put(batch);
    }
  }
  const BenchConnection connection(bus.url());
  const std::string query = zeroconfig::testing::QueryRequest(ScaleTypeName(0));
  const std::size_t full = static_cast<std::size_t>(nodes / kScaleTypes) * 50;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ToolProcess service(ZEROCONFIG_SERVICE_PATH,
                        {"--bus", bus.url(), "--registry", "--max-nodes", "1000000", "--quiet"});
    while (connection.Request(ORVA::ZeroConfig::kQuerySubject, query).size() < full) {
      if (std::chrono::steady_clock::now() - start > kGiveUp) {
        state.SkipWithError(("the service did not answer: " + service.Stderr()).c_str());
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["answers_after_s"] = seconds;
  }
}
BENCHMARK(BM_RegistryRestart)
    ->Arg(100000)
    ->Arg(500000)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
