// What --metrics costs a service: queries per second from 32 threads of
// ZeroConfig::Query against a service without --metrics, and against the
// same service with --metrics while /metrics is scraped ten times a second,
// in one run; and the time of a scrape beside 0, 30 and 240 clients that
// each send a header byte a second. The two services serve the same nodes file, each on a
// nats-server of its own (started on free loopback ports).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/HttpClient.h"
#include "support/NatsServer.h"
#include "support/ServiceTexts.h"
#include "support/SlowClients.h"
#include "support/TempDirectory.h"
#include "support/ToolProcess.h"
#include "zeroconfig/ZeroConfig.h"

namespace {

using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ZeroConfig;
using zeroconfig::testing::HttpGet;
using zeroconfig::testing::NatsServer;
using zeroconfig::testing::NodesFile;
using zeroconfig::testing::SlowClients;
using zeroconfig::testing::TempDirectory;
using zeroconfig::testing::ToolProcess;
using zeroconfig::testing::UnusedLoopbackPort;

struct Services {
  Services() {
    const std::string nodes =
        files.Write("nodes.json", NodesFile("orva,Kelvo", {"a", "b", "c", "d"}));
    plain = std::make_unique<ToolProcess>(
        ZEROCONFIG_SERVICE_PATH,
        std::vector<std::string>{"--bus", plain_bus.url(), "--quiet", nodes});
    measured = std::make_unique<ToolProcess>(
        ZEROCONFIG_SERVICE_PATH,
        std::vector<std::string>{"--bus", measured_bus.url(), "--quiet", "--metrics",
                                 "127.0.0.1:" + std::to_string(metrics_port), nodes});
    for (const NatsServer* bus : {&plain_bus, &measured_bus}) {
      setenv("ORVA_BUS_URL", bus->url().c_str(), 1);
      std::vector<ServiceNode> found;
      while (ZeroConfig::Query("orva,Kelvo", found) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }

  NatsServer plain_bus;
  NatsServer measured_bus;
  const int metrics_port = UnusedLoopbackPort();
  TempDirectory files;
  std::unique_ptr<ToolProcess> plain;
  std::unique_ptr<ToolProcess> measured;
};

Services& TheServices() {
  static Services services;
  return services;
}

// Scrapes the measured service ten times a second while a run with metrics
// goes on.
std::atomic<bool> scraping{false};
std::thread scraper;

void StartRun(const benchmark::State& state) {
  Services& services = TheServices();
  const bool with_metrics = state.range(0) != 0;
  setenv("ORVA_BUS_URL", (with_metrics ? services.measured_bus : services.plain_bus).url().c_str(),
         1);
  if (!with_metrics) return;
  scraping = true;
  scraper = std::thread([port = services.metrics_port] {
    while (scraping) {
      HttpGet("127.0.0.1", port, "/metrics");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
}

void EndRun(const benchmark::State&) {
  scraping = false;
  if (scraper.joinable()) scraper.join();
}

void BM_Query(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<ServiceNode> found;
    if (ZeroConfig::Query("orva,Kelvo", found) != 4) state.SkipWithError("no full answer");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) != 0 ? "with --metrics, scraped" : "without --metrics");
}
// The reference (without) and the measured (with) alternate, three times each.
BENCHMARK(BM_Query)
    ->ArgName("metrics")
    ->Arg(0)
    ->Arg(1)
    ->Arg(0)
    ->Arg(1)
    ->Arg(0)
    ->Arg(1)
    ->Setup(StartRun)
    ->Teardown(EndRun)
    ->Threads(32)
    ->MinTime(3.0)
    ->UseRealTime();

// The slow clients of a scraping run.
std::unique_ptr<SlowClients> slow_clients;

void StartSlowClients(const benchmark::State& state) {
  slow_clients =
      std::make_unique<SlowClients>(TheServices().metrics_port, static_cast<int>(state.range(0)));
}

void StopSlowClients(const benchmark::State&) { slow_clients.reset(); }

void BM_ScrapeBesideSlowClients(benchmark::State& state) {
  const int port = TheServices().metrics_port;
  for (auto _ : state) {
    if (HttpGet("127.0.0.1", port, "/metrics").status != 200) state.SkipWithError("no scrape");
  }
  state.SetItemsProcessed(state.iterations());
}
// Longer than the server's 5 s for a request's head, so that slow clients
// are cut off and come again during the run.
BENCHMARK(BM_ScrapeBesideSlowClients)
    ->ArgName("slow")
    ->Arg(0)
    ->Arg(30)
    ->Arg(240)
    ->Setup(StartSlowClients)
    ->Teardown(StopSlowClients)
    ->MinTime(6.0)
    ->UseRealTime();

}  // namespace
