// Watchers' syncs under a flood, against a reference service with
// --registry on a nats-server with JetStream of the benchmark's own:
// - syncs answered and refused per second, and JetStream API requests per
//   answered sync (the server's /jsz), while syncs are sent at a fixed rate
//   or as fast as one connection can, from one client or from 64;
// - the query latency meanwhile, median and 99th percentile, from another
//   connection;
// - the time until a watch started during the flood is in sync.
// Each run floods for kFlood; "rate" 0 is the run without a flood.
#include <benchmark/benchmark.h>
#include <nats/nats.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "BenchConnection.h"
#include "protocol/BusProtocol.h"
#include "support/JetStreamServer.h"
#include "support/QueryRequests.h"
#include "support/ScopedBusUrl.h"
#include "support/Subjects.h"
#include "support/ToolProcess.h"
#include "zeroconfig/Watch.h"

namespace {

using ORVA::ZeroConfig::kQuerySubject;
using ORVA::ZeroConfig::kWatchSyncSubject;
using ORVA::ZeroConfig::Watch;
using ORVA::ZeroConfig::WatchEvent;
using zeroconfig::bench::BenchConnection;
using zeroconfig::testing::Inbox;
using zeroconfig::testing::JetStreamServer;
using zeroconfig::testing::QueryRequest;
using zeroconfig::testing::ToolProcess;
using Clock = std::chrono::steady_clock;

constexpr char kType[] = "orva,Silbo";
constexpr auto kFlood = std::chrono::seconds(5);
// When the watch starts, into the flood.
constexpr auto kWatchStart = std::chrono::seconds(2);

struct Service {
  JetStreamServer bus;
  ToolProcess process{ZEROCONFIG_SERVICE_PATH, {"--bus", bus.url(), "--registry", "--quiet"}};
  Service() { process.WaitForStderr("answering the NATS service API"); }
};

Service& TheService() {
  static Service service;
  return service;
}

long JetStreamRequests(const JetStreamServer& bus) {
  return nlohmann::json::parse(bus.server().Monitor("/jsz"))["api"]["total"].get<long>();
}

// Counts the answers to the flood's syncs.
struct Answers {
  std::atomic<long> snapshots{0};
  std::atomic<long> refusals{0};

  static void Take(natsConnection*, natsSubscription*, natsMsg* message, void* closure) {
    auto* answers = static_cast<Answers*>(closure);
    const std::string_view text(natsMsg_GetData(message),
                                static_cast<std::size_t>(natsMsg_GetDataLength(message)));
    ++(text.find("\"Instance\"") != std::string_view::npos ? answers->snapshots
                                                           : answers->refusals);
    natsMsg_Destroy(message);
  }
};

double Percentile(std::vector<double>& values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

// range(0): syncs a second (0 none, -1 as fast as one connection sends);
// range(1): the clients they come from (reply inboxes).
void BM_SyncFlood(benchmark::State& state) {
  Service& service = TheService();
  const zeroconfig::testing::ScopedBusUrl url(service.bus.url());
  const long rate = state.range(0);
  const long clients = state.range(1);
  for (auto _ : state) {
    BenchConnection flooder(service.bus.url());
    Answers answers;
    natsSubscription* raw = nullptr;
    natsConnection_Subscribe(&raw, flooder.get(), Inbox("flood.>").c_str(), &Answers::Take,
                             &answers);
    const std::unique_ptr<natsSubscription, decltype(&natsSubscription_Destroy)> subscription(
        raw, &natsSubscription_Destroy);
    natsConnection_Flush(flooder.get());
    const long js_before = JetStreamRequests(service.bus);
    const Clock::time_point start = Clock::now();
    std::atomic<long> sent{0};
    std::jthread flood([&](const std::stop_token& stop) {
      const std::string request = QueryRequest(kType);
      while (rate != 0 && !stop.stop_requested() && Clock::now() - start < kFlood) {
        const long n = sent++;
        const std::string reply =
            Inbox("flood.") + std::to_string(n % clients) + "." + std::to_string(n);
        natsConnection_PublishRequest(flooder.get(), kWatchSyncSubject, reply.c_str(),
                                      request.data(), static_cast<int>(request.size()));
        if (rate > 0)
          std::this_thread::sleep_until(start + std::chrono::microseconds(1000000) * n / rate);
      }
    });
    std::vector<double> query_ms;
    BenchConnection asker(service.bus.url());
    const std::string query = QueryRequest(kType);
    std::unique_ptr<Watch> watch;
    Clock::time_point watch_started;
    std::atomic<Clock::rep> in_sync_at{0};  // since the clock's epoch, 0 until then
    while (Clock::now() - start < kFlood) {
      if (watch == nullptr && Clock::now() - start >= kWatchStart) {
        watch_started = Clock::now();
        watch = std::make_unique<Watch>(kType, [&in_sync_at](WatchEvent event, const auto&) {
          if (event == WatchEvent::InSync && in_sync_at == 0) {
            in_sync_at = Clock::now().time_since_epoch().count();
          }
        });
      }
      const Clock::time_point asked = Clock::now();
      asker.Request(kQuerySubject, query);
      query_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    }
    flood.request_stop();
    flood.join();
    // What was sent is answered or refused by now, or never.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    watch.reset();
    const Clock::time_point in_sync{Clock::duration(in_sync_at.load())};
    const double in_sync_ms =
        std::chrono::duration<double, std::milli>(in_sync - watch_started).count();
    const double seconds = std::chrono::duration<double>(kFlood).count();
    const long answered = answers.snapshots;
    state.counters["syncs_sent_per_s"] = static_cast<double>(sent) / seconds;
    state.counters["syncs_answered_per_s"] = static_cast<double>(answered) / seconds;
    state.counters["syncs_refused_per_s"] = static_cast<double>(answers.refusals) / seconds;
    state.counters["js_requests_per_sync"] =
        answered == 0 ? 0
                      : static_cast<double>(JetStreamRequests(service.bus) - js_before) /
                            static_cast<double>(answered);
    state.counters["query_p50_ms"] = Percentile(query_ms, 0.5);
    state.counters["query_p99_ms"] = Percentile(query_ms, 0.99);
    // -1: not in sync by the end of the flood.
    state.counters["watch_in_sync_ms"] = in_sync_at != 0 ? in_sync_ms : -1;
  }
}
BENCHMARK(BM_SyncFlood)
    ->ArgNames({"rate", "clients"})
    ->Args({0, 1})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({10000, 64})
    ->Args({-1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
