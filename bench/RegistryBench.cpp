// The live registry with 10,000 announced nodes over 100 service types:
// a query of one type (100 nodes) answered from the registry beside the same
// nodes answered from a nodes file; announcements stored per second; and the
// time from an announcement through one instance until another instance
// sees it (median and 99th percentile).
//
// The benchmark starts its own nats-servers on free loopback ports (one with
// JetStream) and the reference service on each.
#include <benchmark/benchmark.h>
#include <nats/nats.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BenchConnection.h"
#include "BenchNodes.h"
#include "Log.h"
#include "Registry.h"
#include "protocol/BusProtocol.h"
#include "support/JetStreamServer.h"
#include "support/NatsServer.h"
#include "support/QueryRequests.h"
#include "support/TempDirectory.h"
#include "support/ToolProcess.h"

namespace {

using zeroconfig::testing::JetStreamServer;
using zeroconfig::testing::NatsServer;
using zeroconfig::testing::TempDirectory;
using zeroconfig::testing::ToolProcess;

using zeroconfig::bench::kNodesPerType;
using zeroconfig::bench::kTypes;
using zeroconfig::bench::NodeOf;
using zeroconfig::bench::TypeName;

// The query request exactly as the library writes it.
std::string QueryOf(int type) { return zeroconfig::testing::QueryRequest(TypeName(type)); }

using Connection = zeroconfig::bench::BenchConnection;

// Two buses: one with JetStream and a --registry service holding the nodes
// as announced, one plain with a service serving them from a file.
struct Setup {
  Setup() {
    nlohmann::json file = nlohmann::json::array();
    std::vector<std::string> announcements;
    for (int node = 0; node < kTypes * kNodesPerType; ++node) {
      nlohmann::json announced = NodeOf(node % kTypes, node);
      nlohmann::json in_file = announced;
      in_file.update({{"IsLocal", false}, {"IsOnline", true}, {"Message", nullptr}});
      file.push_back(in_file);
      announced["TTL"] = 3600;
      announcements.push_back(announced.dump());
    }
    const std::string nodes = files.Write("nodes.json", file.dump());
    registry_service = std::make_unique<ToolProcess>(
        ZEROCONFIG_SERVICE_PATH,
        std::vector<std::string>{"--bus", registry_bus.url(), "--registry", "--quiet"});
    file_service = std::make_unique<ToolProcess>(
        ZEROCONFIG_SERVICE_PATH,
        std::vector<std::string>{"--bus", file_bus.url(), "--quiet", nodes});
    registry_connection = std::make_unique<Connection>(registry_bus.url());
    file_connection = std::make_unique<Connection>(file_bus.url());
    for (const std::string& announcement : announcements) {
      while (
          registry_connection->Request(ORVA::ZeroConfig::kAnnounceSubject, announcement).empty()) {
      }
    }
    while (file_connection->Request(ORVA::ZeroConfig::kQuerySubject, QueryOf(0)).empty()) {
    }
  }

  JetStreamServer registry_bus;
  NatsServer file_bus;
  TempDirectory files;
  std::unique_ptr<ToolProcess> registry_service;
  std::unique_ptr<ToolProcess> file_service;
  std::unique_ptr<Connection> registry_connection;
  std::unique_ptr<Connection> file_connection;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

void Query(benchmark::State& state, const Connection& connection) {
  int type = 0;
  for (auto _ : state) {
    const std::string answer = connection.Request(ORVA::ZeroConfig::kQuerySubject, QueryOf(type));
    if (answer.size() < 1000) state.SkipWithError("no full answer");
    type = (type + 1) % kTypes;
  }
  state.SetItemsProcessed(state.iterations() * kNodesPerType);
}

void BM_QueryFromRegistry(benchmark::State& state) {
  Query(state, *TheSetup().registry_connection);
}
BENCHMARK(BM_QueryFromRegistry)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_QueryFromFile(benchmark::State& state) { Query(state, *TheSetup().file_connection); }
BENCHMARK(BM_QueryFromFile)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Each iteration announces one node again (a changed TTL, so that it is a
// real write of the bucket) and waits for the acceptance.
void BM_AnnouncementStored(benchmark::State& state) {
  const Connection& connection = *TheSetup().registry_connection;
  int node = 0;
  int ttl = 3000;
  for (auto _ : state) {
    nlohmann::json announcement = NodeOf(node % kTypes, node);
    announcement["TTL"] = ttl;
    if (connection.Request(ORVA::ZeroConfig::kAnnounceSubject, announcement.dump()) !=
        R"({"Accepted":true})") {
      state.SkipWithError("refused");
    }
    if (++node == kTypes * kNodesPerType) {
      node = 0;
      ++ttl;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnnouncementStored)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Two registries in this process, each with its own connection to the bus,
// as two instances: a node announced through the first, timed until the
// second lists it. Reports the median and the 99th percentile.
void BM_VisibleAtAnotherInstance(benchmark::State& state) {
  using zeroconfig::service::Announced;
  using zeroconfig::service::Registry;
  const Setup& setup = TheSetup();
  const zeroconfig::service::Log log(true);
  const Connection second_connection(setup.registry_bus.url());
  Registry first(setup.registry_connection->get(), log, {1, 100000, "bench"});
  Registry second(second_connection.get(), log, {1, 100000, "bench"});
  std::vector<double> latencies;
  int round = 0;
  for (auto _ : state) {
    Announced announced;
    announced.node.ServiceType = TypeName(round % kTypes);
    announced.node.ServiceName = "visible-" + std::to_string(round);
    announced.node.JSON = "null";
    announced.ttl_seconds = 3600;
    const auto start = std::chrono::steady_clock::now();
    first.Announce(announced);
    for (;;) {
      const auto nodes = second.NodesOf(announced.node.ServiceType);
      if (std::any_of(nodes.begin(), nodes.end(), [&](const auto& node) {
            return node.ServiceName == announced.node.ServiceName;
          })) {
        break;
      }
    }
    latencies.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    first.Withdraw(
        {announced.node.ServiceType, announced.node.ServiceName, announced.owner_digest});
    ++round;
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_us"] = latencies[latencies.size() / 2];
  state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
}
BENCHMARK(BM_VisibleAtAnotherInstance)
    ->Iterations(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
