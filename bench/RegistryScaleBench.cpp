// The live registry at 100,000 announced nodes over 1,000 service types,
// beside a file-only service with the same nodes: the CPU each spends idle
// (a share of one core, from /proc), and a query of one type (100 nodes)
// with its median and 99th percentile.
//
// The bucket is filled straight through JetStream before the registry
// service starts, with TTLs of an hour, so nothing expires during the run.
// The benchmark starts its own nats-servers on free loopback ports.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AnnouncementRequest.h"
#include "BenchConnection.h"
#include "ScaleNodes.h"
#include "protocol/BusProtocol.h"
#include "support/JetStreamServer.h"
#include "support/NatsServer.h"
#include "support/QueryRequests.h"
#include "support/RegistryBucket.h"
#include "support/TempDirectory.h"
#include "support/ToolProcess.h"

namespace {

using zeroconfig::bench::BenchConnection;
using zeroconfig::testing::JetStreamServer;
using zeroconfig::testing::NatsServer;
using zeroconfig::testing::RegistryBucket;
using zeroconfig::testing::TempDirectory;
using zeroconfig::testing::ToolProcess;

constexpr int kTypes = zeroconfig::bench::kScaleTypes;
constexpr int kNodes = 100000;
constexpr auto kIdleSpan = std::chrono::seconds(20);

std::string TypeName(int type) { return zeroconfig::bench::ScaleTypeName(type); }

zeroconfig::service::Announced NodeOf(int index) { return zeroconfig::bench::ScaleNodeOf(index); }

std::string QueryOf(int type) { return zeroconfig::testing::QueryRequest(TypeName(type)); }

// The CPU time `pid` has used, user and system, in seconds.
double CpuSecondsOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis, from the third on.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14 || index == 15) ticks += std::stol(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Waits until `connection` gets an answer listing nodes of the first type.
void AwaitAnswers(const BenchConnection& connection) {
  while (connection.Request(ORVA::ZeroConfig::kQuerySubject, QueryOf(0)).size() < 1000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

struct Setup {
  Setup() {
    std::vector<zeroconfig::service::Announced> announced;
    nlohmann::json file = nlohmann::json::array();
    for (int index = 0; index < kNodes; ++index) {
      announced.push_back(NodeOf(index));
      const zeroconfig::service::Node& node = announced.back().node;
      file.push_back({{"ServiceName", node.ServiceName},
                      {"ServiceType", node.ServiceType},
                      {"DisplayText", node.DisplayText},
                      {"HostName", node.HostName},
                      {"IPAddress", node.IPAddress},
                      {"TCPPort", node.TCPPort},
                      {"IsLocal", false},
                      {"IsOnline", true},
                      {"Message", nullptr}});
    }
    {
      RegistryBucket bucket(registry_bus.url());
      bucket.Create();
      bucket.Put(announced);
    }
    const std::string nodes = files.Write("nodes.json", file.dump());
    registry_service = std::make_unique<ToolProcess>(
        ZEROCONFIG_SERVICE_PATH, std::vector<std::string>{"--bus", registry_bus.url(), "--registry",
                                                          "--max-nodes", "200000", "--quiet"});
    file_service = std::make_unique<ToolProcess>(
        ZEROCONFIG_SERVICE_PATH,
        std::vector<std::string>{"--bus", file_bus.url(), "--quiet", nodes});
    registry_connection = std::make_unique<BenchConnection>(registry_bus.url());
    file_connection = std::make_unique<BenchConnection>(file_bus.url());
    AwaitAnswers(*registry_connection);
    AwaitAnswers(*file_connection);
  }

  JetStreamServer registry_bus;
  NatsServer file_bus;
  TempDirectory files;
  std::unique_ptr<ToolProcess> registry_service;
  std::unique_ptr<ToolProcess> file_service;
  std::unique_ptr<BenchConnection> registry_connection;
  std::unique_ptr<BenchConnection> file_connection;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

// The share of one core that the service spends while nobody asks it
// anything, over kIdleSpan.
void IdleCpu(benchmark::State& state, const ToolProcess& service) {
  for (auto _ : state) {
    const double before = CpuSecondsOf(service.pid());
    std::this_thread::sleep_for(kIdleSpan);
    const double used = CpuSecondsOf(service.pid()) - before;
    state.counters["core_percent"] =
        100.0 * used / std::chrono::duration<double>(kIdleSpan).count();
  }
}

void BM_IdleRegistry100k(benchmark::State& state) { IdleCpu(state, *TheSetup().registry_service); }
BENCHMARK(BM_IdleRegistry100k)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_IdleFile100k(benchmark::State& state) { IdleCpu(state, *TheSetup().file_service); }
BENCHMARK(BM_IdleFile100k)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Queries of one type after another, each timed: the median and the 99th
// percentile.
void Query(benchmark::State& state, const BenchConnection& connection) {
  std::vector<double> latencies;
  int type = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = connection.Request(ORVA::ZeroConfig::kQuerySubject, QueryOf(type));
    latencies.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (answer.size() < 1000) state.SkipWithError("no full answer");
    type = (type + 1) % kTypes;
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_us"] = latencies[latencies.size() / 2];
  state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
}

void BM_QueryRegistry100k(benchmark::State& state) {
  Query(state, *TheSetup().registry_connection);
}
BENCHMARK(BM_QueryRegistry100k)->Iterations(5000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_QueryFile100k(benchmark::State& state) { Query(state, *TheSetup().file_connection); }
BENCHMARK(BM_QueryFile100k)->Iterations(5000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
