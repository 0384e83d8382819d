// A query of a type of 100,000 nodes from the reference service (a nodes
// file), answered in parts under nats-server's default max_payload (1 MB),
// beside the same answer as one message from a server whose max_payload is
// raised to hold it. Both services run in the same process run, each on a
// nats-server of its own on a free loopback port.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/NatsServer.h"
#include "support/ServiceTexts.h"
#include "support/TempDirectory.h"
#include "support/ToolProcess.h"
#include "zeroconfig/Client.h"
#include "zeroconfig/ZeroConfig.h"

namespace {

using ORVA::ZeroConfig::Client;
using ORVA::ZeroConfig::ClientOptions;
using ORVA::ZeroConfig::ServiceNode;
using zeroconfig::testing::NatsServer;
using zeroconfig::testing::TempDirectory;
using zeroconfig::testing::ToolProcess;

constexpr char kType[] = "orva,Kelvo";
constexpr std::size_t kNodes = 100000;

// A nats-server with `config`, the service on it and a client of it.
struct Bus {
  explicit Bus(const std::string& config)
      : server({}, config),
        service(ZEROCONFIG_SERVICE_PATH,
                {"--bus", server.url(),
                 Files().Write("nodes.json", zeroconfig::testing::NumberedNodesFile(kType, "kelvo",
                                                                                    0, kNodes))}) {
    if (!service.WaitForStderr("serving ZeroConfig.7094", 120000)) std::abort();
    ClientOptions options;
    options.Urls = server.url();
    options.Timeout = std::chrono::milliseconds(60000);
    client = std::make_unique<Client>(options);
  }
  static TempDirectory& Files() {
    static TempDirectory files;
    return files;
  }
  NatsServer server;
  ToolProcess service;
  std::unique_ptr<Client> client;
};

void QueryOn(benchmark::State& state, Bus& bus) {
  for (auto _ : state) {
    std::vector<ServiceNode> nodes;
    if (bus.client->Query(kType, nodes) != static_cast<std::int32_t>(kNodes))
      state.SkipWithError("not every node came");
    benchmark::DoNotOptimize(nodes.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kNodes));
}

// In parts of the default 1 MB max_payload.
void BM_QueryInParts(benchmark::State& state) {
  static Bus bus("");
  QueryOn(state, bus);
}

// As one message: max_payload 64 MB.
void BM_QueryInOneMessage(benchmark::State& state) {
  static Bus bus("max_payload: 67108864");
  QueryOn(state, bus);
}

BENCHMARK(BM_QueryInParts)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_QueryInOneMessage)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
