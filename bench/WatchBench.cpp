// A watch beside an etcd watcher, each with 10,000 nodes (keys) stored over
// 100 service types (prefixes) and one watcher on one of them:
// - the time from an announcement (put) answered to the watcher's event,
//   median and 99th percentile;
// - the watcher's events per second under a burst of 10,000 changes from
//   10 writers at once;
// - memory per watch, for 100 watches of 100 nodes each, one a type and all
//   of one type.
//
// Ours is a reference service with --registry on a nats-server with
// JetStream, the etcd side Debian's etcd-server through its v3 HTTP/JSON
// gateway; both keep their store on disk under $TMPDIR (or /tmp), both are
// started by the benchmark on free loopback ports. The etcd benchmarks are
// skipped with a message where etcd is not installed
// (scripts/install-deps.sh --bench).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "Base64.h"
#include "BenchConnection.h"
#include "BenchNodes.h"
#include "EtcdServer.h"
#include "EtcdWatch.h"
#include "EventTimes.h"
#include "HttpConnection.h"
#include "ProcessReadings.h"
#include "protocol/BusProtocol.h"
#include "support/JetStreamServer.h"
#include "support/ProcessUsage.h"
#include "support/ScopedBusUrl.h"
#include "support/ToolProcess.h"
#include "zeroconfig/Watch.h"

namespace {

using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::Watch;
using ORVA::ZeroConfig::WatchEvent;
using zeroconfig::bench::Base64;
using zeroconfig::bench::BenchConnection;
using zeroconfig::bench::EtcdServer;
using zeroconfig::bench::EtcdWatch;
using zeroconfig::bench::EventTimes;
using zeroconfig::bench::HttpConnection;
using zeroconfig::bench::kNodesPerType;
using zeroconfig::bench::kTypes;
using zeroconfig::bench::NodeOf;
using zeroconfig::bench::ResidentBytesOf;
using zeroconfig::bench::TypeName;
using Clock = EventTimes::Clock;

constexpr char kOwner[] = "5be4c0d1a9e84f3c8a61b2d7e0f93c45";
constexpr int kBurstWriters = 10;
constexpr int kBurst = 10000;
constexpr int kMeasuredWatches = 100;
constexpr auto kEventLimit = std::chrono::seconds(30);

// Node `node` of type `type` announced for round `round`: each round another
// DisplayText, so that every announcement is a change a watcher reports.
std::string AnnouncementOf(int type, int node, int round) {
  nlohmann::json announcement = NodeOf(type, node);
  if (round > 0)
    announcement["DisplayText"] =
        "Bench node " + std::to_string(node) + " round " + std::to_string(round);
  announcement["TTL"] = 3600;
  announcement["Owner"] = kOwner;
  return announcement.dump();
}

// The watched type's nodes are those of type 0: node numbers 0, kTypes, ...
int WatchedNode(int index) { return index % kNodesPerType * kTypes; }

// The key of a node in etcd: one prefix a type.
std::string PrefixOf(int type) { return "/bench/" + TypeName(type) + "/"; }
std::string KeyOf(int type, int node) { return PrefixOf(type) + std::to_string(node); }

std::string PutOf(int type, int node, int round) {
  return nlohmann::json{{"key", Base64(KeyOf(type, node))},
                        {"value", Base64(AnnouncementOf(type, node, round))}}
      .dump();
}

double MicrosecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

// What one write took until the watcher's event: from the write sent, and
// from its answer arrived (0 when the event came first).
struct Latency {
  double from_sent_us;
  double from_answer_us;
};

// Each as the median and 99th percentile, in microseconds, and the share of
// events that came before the write's answer.
void Report(benchmark::State& state, const std::vector<Latency>& latencies) {
  if (latencies.empty()) return;
  std::vector<double> sent;
  std::vector<double> answered;
  for (const Latency& latency : latencies) {
    sent.push_back(latency.from_sent_us);
    answered.push_back(std::max(0.0, latency.from_answer_us));
  }
  std::sort(sent.begin(), sent.end());
  std::sort(answered.begin(), answered.end());
  const auto before_answer =
      std::count_if(latencies.begin(), latencies.end(),
                    [](const Latency& latency) { return latency.from_answer_us < 0; });
  state.counters["answer_to_event_median_us"] = answered[answered.size() / 2];
  state.counters["answer_to_event_p99_us"] = answered[answered.size() * 99 / 100];
  state.counters["sent_to_event_median_us"] = sent[sent.size() / 2];
  state.counters["sent_to_event_p99_us"] = sent[sent.size() * 99 / 100];
  state.counters["event_before_answer_pct"] =
      100.0 * static_cast<double>(before_answer) / static_cast<double>(latencies.size());
}

// Runs `write(writer, index)` for kBurst writes spread over kBurstWriters
// threads at once.
void Burst(const std::function<void(int writer, int index)>& write) {
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kBurstWriters; ++writer) {
    writers.emplace_back([&write, writer] {
      for (int index = writer; index < kBurst; index += kBurstWriters) write(writer, index);
    });
  }
  for (std::thread& thread : writers) thread.join();
}

// Our side: the bus with JetStream, the service with --registry, and the
// 10,000 nodes announced; the library's watches use this bus.
struct OurSetup {
  OurSetup() {
    for (int node = 0; node < kTypes * kNodesPerType; ++node) {
      while (
          connection
              .Request(ORVA::ZeroConfig::kAnnounceSubject, AnnouncementOf(node % kTypes, node, 0))
              .empty()) {
      }
    }
  }

  zeroconfig::testing::JetStreamServer bus;
  const zeroconfig::testing::ScopedBusUrl url{bus.url()};
  zeroconfig::testing::ToolProcess service{ZEROCONFIG_SERVICE_PATH,
                                           {"--bus", bus.url(), "--registry", "--quiet"}};
  const BenchConnection connection{bus.url()};
};

OurSetup& Ours() {
  static OurSetup setup;
  return setup;
}

// etcd's side: the server with the same 10,000 nodes, each as the value of
// its key, written 100 to a transaction.
struct EtcdSetup {
  EtcdSetup() {
    for (int type = 0; type < kTypes; ++type) {
      nlohmann::json puts = nlohmann::json::array();
      for (int index = 0; index < kNodesPerType; ++index) {
        const int node = index * kTypes + type;
        puts.push_back({{"request_put", nlohmann::json::parse(PutOf(type, node, 0))}});
      }
      connection.Post("/v3/kv/txn", nlohmann::json{{"success", puts}}.dump());
    }
  }

  EtcdServer server;
  HttpConnection connection{server.port()};
};

EtcdSetup* Etcd(benchmark::State& state) {
  return zeroconfig::bench::SharedEtcdSetup<EtcdSetup>(state);
}

// A watch of type `type` whose Added and Changed events go to `changes` and
// whose InSync goes to `synced`.
Watch WatchOf(int type, EventTimes& changes, EventTimes& synced) {
  return Watch(TypeName(type), [&changes, &synced](WatchEvent event, const ServiceNode&) {
    if (event == WatchEvent::InSync) synced.Arrived();
    if (event == WatchEvent::Added || event == WatchEvent::Changed) changes.Arrived();
  });
}

// Each iteration writes one change of the watched type (`write(round)`,
// false when refused) and waits for the watcher's event in `changes`.
void MeasureLatency(benchmark::State& state, const EventTimes& changes,
                    const std::function<bool(int round)>& write) {
  std::vector<Latency> latencies;
  int round = 1;
  for (auto _ : state) {
    const std::size_t index = changes.Count();
    const Clock::time_point sent = Clock::now();
    const bool accepted = write(round);
    const Clock::time_point answered = Clock::now();
    if (!accepted) {
      state.SkipWithError("write refused");
      break;
    }
    const Clock::time_point arrived = changes.WaitFor(index, kEventLimit);
    if (arrived == Clock::time_point::max()) {
      state.SkipWithError("no event");
      break;
    }
    latencies.push_back(
        {MicrosecondsBetween(sent, arrived), MicrosecondsBetween(answered, arrived)});
    ++round;
  }
  Report(state, latencies);
}

void BM_WatchLatency(benchmark::State& state) {
  const OurSetup& setup = Ours();
  EventTimes changes;
  EventTimes synced;
  const Watch watch = WatchOf(0, changes, synced);
  if (synced.WaitFor(0, kEventLimit) == Clock::time_point::max()) {
    state.SkipWithError("the watch did not sync");
    return;
  }
  MeasureLatency(state, changes, [&setup](int round) {
    return setup.connection.Request(ORVA::ZeroConfig::kAnnounceSubject,
                                    AnnouncementOf(0, WatchedNode(round), round)) ==
           R"({"Accepted":true})";
  });
}
BENCHMARK(BM_WatchLatency)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_EtcdWatchLatency(benchmark::State& state) {
  EtcdSetup* const setup = Etcd(state);
  if (setup == nullptr) return;
  EventTimes changes;
  const EtcdWatch watch(setup->server.port(), PrefixOf(0), changes);
  MeasureLatency(state, changes, [setup](int round) {
    return setup->connection.Post("/v3/kv/put", PutOf(0, WatchedNode(round), round))
               .find("\"header\"") != std::string::npos;
  });
}
BENCHMARK(BM_EtcdWatchLatency)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// From the first write of the burst to the watcher's last event; the
// changes go to the watched type's nodes, each writer to nodes of its own.
void ReportBurst(benchmark::State& state, const EventTimes& changes, std::size_t first,
                 Clock::time_point start) {
  const Clock::time_point last = changes.WaitFor(first + kBurst - 1, kEventLimit * 4);
  if (last == Clock::time_point::max()) {
    state.SkipWithError("the watcher missed events of the burst");
    return;
  }
  state.counters["events_per_s"] = kBurst / std::chrono::duration<double>(last - start).count();
}

void BM_WatchBurst(benchmark::State& state) {
  const OurSetup& setup = Ours();
  EventTimes changes;
  EventTimes synced;
  const Watch watch = WatchOf(0, changes, synced);
  synced.WaitFor(0, kEventLimit);
  std::vector<std::unique_ptr<BenchConnection>> connections;
  for (int writer = 0; writer < kBurstWriters; ++writer) {
    connections.push_back(std::make_unique<BenchConnection>(setup.bus.url()));
  }
  std::atomic<int> refused = 0;
  std::atomic<int> retried = 0;
  int burst = 0;
  for (auto _ : state) {
    const std::size_t first = changes.Count();
    const Clock::time_point start = Clock::now();
    ++burst;
    Burst([&](int writer, int index) {
      const std::string announcement =
          AnnouncementOf(0, WatchedNode(index), burst * kBurst + index);
      // A busy store answers Retry, and an announcer tries again.
      for (;;) {
        const std::string answer = connections[static_cast<std::size_t>(writer)]->Request(
            ORVA::ZeroConfig::kAnnounceSubject, announcement);
        if (answer == R"({"Accepted":true})") return;
        if (answer.find(R"("Retry":true)") == std::string::npos) {
          ++refused;
          return;
        }
        ++retried;
      }
    });
    if (refused > 0) {
      state.SkipWithError("announcements refused");
      break;
    }
    state.counters["retried"] = retried.load();
    ReportBurst(state, changes, first, start);
  }
}
BENCHMARK(BM_WatchBurst)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EtcdWatchBurst(benchmark::State& state) {
  EtcdSetup* const setup = Etcd(state);
  if (setup == nullptr) return;
  EventTimes changes;
  const EtcdWatch watch(setup->server.port(), PrefixOf(0), changes);
  std::vector<std::unique_ptr<HttpConnection>> connections;
  for (int writer = 0; writer < kBurstWriters; ++writer) {
    connections.push_back(std::make_unique<HttpConnection>(setup->server.port()));
  }
  int burst = 0;
  for (auto _ : state) {
    const std::size_t first = changes.Count();
    const Clock::time_point start = Clock::now();
    ++burst;
    Burst([&](int writer, int index) {
      connections[static_cast<std::size_t>(writer)]->Post(
          "/v3/kv/put", PutOf(0, WatchedNode(index), burst * kBurst + index));
    });
    ReportBurst(state, changes, first, start);
  }
}
BENCHMARK(BM_EtcdWatchBurst)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Memory per watch: the heap this process holds for kMeasuredWatches
// watches, all in sync, over their count: one a type (100 nodes each) with
// the argument kMeasuredWatches, all of one type not watched before (its
// nodes held once for all) with 1; the library's thread and connection are
// made by a watch started before. And the service's resident set for them,
// over their count.
void BM_WatchMemory(benchmark::State& state) {
  const OurSetup& setup = Ours();
  const int types = static_cast<int>(state.range(0));
  EventTimes ignored;
  EventTimes synced;
  const Watch first = WatchOf(0, ignored, synced);
  synced.WaitFor(0, kEventLimit);
  for (auto _ : state) {
    const std::size_t heap_before = zeroconfig::testing::HeapBytesInUse();
    const std::size_t service_before = ResidentBytesOf(setup.service.pid());
    std::vector<Watch> watches;
    for (int watch = 0; watch < kMeasuredWatches; ++watch) {
      watches.push_back(WatchOf(types == 1 ? 1 : watch % types, ignored, synced));
    }
    if (synced.WaitFor(kMeasuredWatches, kEventLimit) == Clock::time_point::max()) {
      state.SkipWithError("the watches did not sync");
      break;
    }
    const double heap = static_cast<double>(zeroconfig::testing::HeapBytesInUse()) -
                        static_cast<double>(heap_before);
    const double service = static_cast<double>(ResidentBytesOf(setup.service.pid())) -
                           static_cast<double>(service_before);
    state.counters["heap_bytes_per_watch"] = heap / kMeasuredWatches;
    state.counters["server_rss_bytes_per_watch"] = service / kMeasuredWatches;
  }
}
BENCHMARK(BM_WatchMemory)
    ->ArgName("types")
    ->Arg(kMeasuredWatches)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same for etcd watchers, one a prefix: the heap of this process (a
// connection and a reader thread each) and etcd's resident set.
void BM_EtcdWatchMemory(benchmark::State& state) {
  EtcdSetup* const setup = Etcd(state);
  if (setup == nullptr) return;
  EventTimes ignored;
  for (auto _ : state) {
    const std::size_t heap_before = zeroconfig::testing::HeapBytesInUse();
    const std::size_t server_before = ResidentBytesOf(setup->server.pid());
    std::vector<std::unique_ptr<EtcdWatch>> watches;
    for (int type = 0; type < kMeasuredWatches; ++type) {
      watches.push_back(std::make_unique<EtcdWatch>(setup->server.port(), PrefixOf(type), ignored));
    }
    const double heap = static_cast<double>(zeroconfig::testing::HeapBytesInUse()) -
                        static_cast<double>(heap_before);
    const double server = static_cast<double>(ResidentBytesOf(setup->server.pid())) -
                          static_cast<double>(server_before);
    state.counters["heap_bytes_per_watch"] = heap / kMeasuredWatches;
    state.counters["server_rss_bytes_per_watch"] = server / kMeasuredWatches;
  }
}
BENCHMARK(BM_EtcdWatchMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
