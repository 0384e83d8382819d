// Announcements stored by the live registry with 1 and 64 announcers at
// once, against one service instance and against two of the queue group:
// the rate, and the median and 99th percentile of one announcement (request
// to acceptance). Each announcer has a kept connection of its own and
// renews ten nodes of its own in turn, so that after the first round every
// write is a renewal, as in a steady deployment. One announcer is the
// reference of the others.
//
// The benchmark starts its own nats-server with JetStream (file store) on a
// free loopback port and the reference service on it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "BenchConnection.h"
#include "support/JetStreamServer.h"
#include "support/ToolProcess.h"

namespace {

using zeroconfig::bench::BenchConnection;
using zeroconfig::testing::JetStreamServer;
using zeroconfig::testing::ToolProcess;

constexpr int kNodesPerAnnouncer = 10;
constexpr auto kSpan = std::chrono::seconds(5);
constexpr char kAccepted[] = R"({"Accepted":true})";

std::string AnnouncementOf(int announcer, int node) {
  return nlohmann::json{{"ServiceType", "orva,Writes-" + std::to_string(announcer % 16)},
                        {"ServiceName", "w-" + std::to_string(announcer) + "-" +
                                            std::to_string(node)},
                        {"HostName", "w.example"},
                        {"TCPPort", 7000 + node},
                        {"TTL", 600}}
      .dump();
}

// The bus and the services of the queue group, as many as a run asks for.
class Setup {
 public:
  void Instances(std::size_t count) {
    while (services_.size() > count) services_.pop_back();
    while (services_.size() < count) {
      services_.push_back(std::make_unique<ToolProcess>(
          ZEROCONFIG_SERVICE_PATH,
          std::vector<std::string>{"--bus", bus_.url(), "--registry", "--quiet"}));
      const BenchConnection probe(bus_.url());
      while (probe.Request("ZeroConfig.Announce", AnnouncementOf(9999, 0)) != kAccepted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  std::string url() const { return bus_.url(); }

 private:
  JetStreamServer bus_;
  std::vector<std::unique_ptr<ToolProcess>> services_;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

// range(0) announcers at once for kSpan against range(1) instances.
void BM_Announcers(benchmark::State& state) {
  Setup& setup = TheSetup();
  setup.Instances(static_cast<std::size_t>(state.range(1)));
  const int announcers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::mutex mutex;
    std::vector<double> latencies;
    std::atomic<long> refused{0};
    std::vector<std::thread> threads;
    const auto end = std::chrono::steady_clock::now() + kSpan;
    for (int announcer = 0; announcer < announcers; ++announcer) {
      threads.emplace_back([&, announcer] {
        const BenchConnection connection(setup.url());
        std::vector<double> mine;
        for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
          const std::string announcement = AnnouncementOf(announcer, round % kNodesPerAnnouncer);
          const auto start = std::chrono::steady_clock::now();
          if (connection.Request("ZeroConfig.Announce", announcement) != kAccepted) ++refused;
          mine.push_back(std::chrono::duration<double, std::micro>(
                             std::chrono::steady_clock::now() - start)
                             .count());
        }
        const std::lock_guard<std::mutex> lock(mutex);
        latencies.insert(latencies.end(), mine.begin(), mine.end());
      });
    }
    for (std::thread& thread : threads) thread.join();
    std::sort(latencies.begin(), latencies.end());
    state.counters["per_second"] =
        static_cast<double>(latencies.size()) / std::chrono::duration<double>(kSpan).count();
    state.counters["median_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    state.counters["refused"] = static_cast<double>(refused.load());
  }
}
BENCHMARK(BM_Announcers)
    ->ArgNames({"announcers", "instances"})
    ->Args({1, 1})
    ->Args({64, 1})
    ->Args({64, 2})
    ->Args({1, 2})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
