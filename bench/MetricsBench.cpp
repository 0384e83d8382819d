// What --metrics costs a service: queries per second from 32 threads of
// ZeroConfig::Query against a service without --metrics, and against the
// same service with --metrics while /metrics is scraped ten times a second,
// in one run. The two services serve the same nodes file, each on a
// nats-server of its own (started on free loopback ports).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/NatsServer.h"
#include "support/ServiceTexts.h"
#include "support/TempDirectory.h"
#include "support/ToolProcess.h"
#include "zeroconfig/ZeroConfig.h"

namespace {

using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ZeroConfig;
using zeroconfig::testing::NatsServer;
using zeroconfig::testing::NodesFile;
using zeroconfig::testing::TempDirectory;
using zeroconfig::testing::ToolProcess;
using zeroconfig::testing::UnusedLoopbackPort;

// One GET /metrics on 127.0.0.1:`port`, read to its end.
void Scrape(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    while (recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  }
  close(fd);
}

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
      Scrape(port);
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

}  // namespace
