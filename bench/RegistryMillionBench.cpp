// The registry at a million nodes beside etcd with the same data, in one run:
// 1,000,000 nodes over 1,000 types (one type of 100,000 nodes, 889 of 1,000
// and 110 of 100), each announced through the service by 64 announcers at
// once and put into etcd by 64 clients at once, each with a lease of its own.
// For each: the time to load them, the resident memory of the service, of
// nats-server and of etcd, the disk of JetStream's store and of etcd's data,
// the latency of a query of a 100-node type and of the 100,000-node type
// (the answer's bytes received, not decoded), and the time a restarted
// service instance, or a restarted etcd, takes until it answers in full.
// A load not done within 15 minutes is cut and reported with what it stored,
// and the benchmarks of that side that need the whole million are skipped.
//
// The 100,000-node type's answer (about 23 MB) is larger than nats-server's
// default max_payload of 1 MB, so the benchmark's server takes messages of
// up to 64 MB. The benchmark starts its own nats-server with JetStream and
// Debian's etcd (scripts/install-deps.sh --bench; its half is skipped
// without it) on free loopback ports, their stores in folders of their own
// under $TMPDIR (or /tmp), on the same disk. A run takes several minutes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AnnouncementRequest.h"
#include "Base64.h"
#include "BenchConnection.h"
#include "EtcdServer.h"
#include "HttpConnection.h"
#include "ProcessReadings.h"
#include "ScaleNodes.h"
#include "protocol/BusProtocol.h"
#include "support/JetStreamServer.h"
#include "support/QueryRequests.h"
#include "support/ToolProcess.h"

namespace {

using zeroconfig::bench::Base64;
using zeroconfig::bench::BenchConnection;
using zeroconfig::bench::DiskBytesOf;
using zeroconfig::bench::EtcdServer;
using zeroconfig::bench::HttpConnection;
using zeroconfig::bench::ResidentBytesOf;
using zeroconfig::testing::JetStreamServer;
using zeroconfig::testing::ToolProcess;

constexpr int kNodes = 1000000;
constexpr int kLargeTypeNodes = 100000;
constexpr int kSmallTypes = 110;  // of 100 nodes each
constexpr int kSmallTypeNodes = 100;
constexpr int kMiddleTypes = 889;  // of 1,000 nodes each: the rest
constexpr int kWriters = 64;
constexpr char kLargeType[] = "orva,Million-Large";
constexpr char kAccepted[] = R"({"Accepted":true})";
constexpr auto kGiveUp = std::chrono::minutes(5);
// A load still under way after this is cut, and what it stored reported.
constexpr auto kLoadBound = std::chrono::minutes(15);

// How often `text` holds `word`: the nodes of an answer, counted by one of
// their members.
std::size_t Occurrences(const std::string& text, const std::string& word) {
  std::size_t count = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    ++count;
  }
  return count;
}

std::string SmallType(int type) { return "orva,Million-Small-" + std::to_string(type); }

// Node `index` of the million: the first 100,000 of the large type, the next
// 11,000 of the 100-node types, the rest of the 1,000-node types.
zeroconfig::service::Announced MillionNodeOf(int index) {
  zeroconfig::service::Announced announced = zeroconfig::bench::ScaleNodeOf(index);
  const int small_first = kLargeTypeNodes;
  const int middle_first = small_first + kSmallTypes * kSmallTypeNodes;
  if (index < small_first) {
    announced.node.ServiceType = kLargeType;
  } else if (index < middle_first) {
    announced.node.ServiceType = SmallType((index - small_first) % kSmallTypes);
  } else {
    announced.node.ServiceType =
        "orva,Million-" + std::to_string((index - middle_first) % kMiddleTypes);
  }
  return announced;
}

// How a load went: the seconds it took and the nodes stored, all of them
// unless it was cut at kLoadBound.
struct Load {
  double seconds = 0;
  int stored = 0;
  bool whole() const { return stored == kNodes; }
};

// Runs `write(index)` for every node, spread over kWriters threads that each
// make their writer once, until all are written or kLoadBound has passed.
Load LoadAll(const std::function<std::function<void(int)>(int)>& make_writer) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  std::atomic<int> stored{0};
  std::mutex mutex;
  std::string failure;
  for (int writer = 0; writer < kWriters; ++writer) {
    threads.emplace_back([&, writer] {
      try {
        const std::function<void(int)> write = make_writer(writer);
        for (int index = writer;
             index < kNodes && std::chrono::steady_clock::now() - start < kLoadBound;
             index += kWriters) {
          write(index);
          ++stored;
        }
      } catch (const std::exception& error) {
        const std::lock_guard<std::mutex> lock(mutex);
        failure = error.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  if (!failure.empty()) throw std::runtime_error("a writer failed: " + failure);
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          stored.load()};
}

// The median and 99th percentile of `rounds` timed calls of `ask(round)`,
// in microseconds, as counters of `state` named after `what`.
void TimeQueries(benchmark::State& state, const std::string& what, int rounds,
                 const std::function<void(int)>& ask) {
  std::vector<double> latencies;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    ask(round);
    latencies.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters[what + "_median_us"] = latencies[latencies.size() / 2];
  state.counters[what + "_p99_us"] = latencies[latencies.size() * 99 / 100];
}

// The seconds from now until `answered()` holds, polled every 20 ms; throws
// past kGiveUp.
double SecondsUntil(const std::function<bool()>& answered) {
  const auto start = std::chrono::steady_clock::now();
  while (!answered()) {
    if (std::chrono::steady_clock::now() - start > kGiveUp) {
      throw std::runtime_error("no full answer within the time allowed");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Our side: the bus, the service with --registry, the million announced.
class OurSetup {
 public:
  OurSetup() {
    StartService();
    load = LoadAll([this](int) {
      auto announcer = std::make_shared<const BenchConnection>(bus.url());
      return [announcer](int index) {
        const std::string announcement =
            zeroconfig::service::WriteAnnouncement(MillionNodeOf(index));
        // A busy registry may answer Retry, or not within the time-out: as
        // an announcer does, the write is made again.
        for (std::string answer; answer != kAccepted;) {
          answer = announcer->Request(ORVA::ZeroConfig::kAnnounceSubject, announcement);
          if (!answer.empty() && answer != kAccepted &&
              answer.find("\"Retry\":true") == std::string::npos) {
            throw std::runtime_error("refused: " + answer);
          }
        }
      };
    });
  }

  // The nodes the service answers a query of `type` with.
  std::size_t Query(const std::string& type) const {
    return Occurrences(connection.Request(ORVA::ZeroConfig::kQuerySubject,
                                          zeroconfig::testing::QueryRequest(type)),
                       "\"ServiceName\":");
  }

  // Stops the service (SIGTERM, waiting for it) and starts another on the
  // same bucket.
  void RestartService() {
    service->Signal(SIGTERM);
    service->Wait();
    StartService();
  }

  JetStreamServer bus{"max_payload: 67108864"};
  const BenchConnection connection{bus.url()};
  std::unique_ptr<ToolProcess> service;
  Load load;

 private:
  void StartService() {
    service = std::make_unique<ToolProcess>(
        ZEROCONFIG_SERVICE_PATH,
        std::vector<std::string>{"--bus", bus.url(), "--registry", "--max-nodes",
                                 std::to_string(kNodes), "--quiet"});
    SecondsUntil([this] {
      return !connection
                  .Request(ORVA::ZeroConfig::kQuerySubject,
                           zeroconfig::testing::QueryRequest(SmallType(0)))
                  .empty();
    });
  }
};

OurSetup& Ours() {
  static OurSetup setup;
  return setup;
}

std::string EtcdKeyOf(const zeroconfig::service::Announced& announced) {
  return "zc/" + announced.node.ServiceType + "/" + announced.node.ServiceName;
}

// A range request of every key of `type`.
std::string EtcdRangeOf(const std::string& type) {
  std::string prefix = "zc/" + type + "/";
  std::string end = prefix;
  ++end.back();
  return nlohmann::json{{"key", Base64(prefix)}, {"range_end", Base64(end)}}.dump();
}

// etcd's side: the server with the same million, each announcement the
// value of its key under its type's prefix, put with its client's lease.
class EtcdSetup {
 public:
  EtcdSetup() {
    load = LoadAll([this](int) {
      auto writer = std::make_shared<HttpConnection>(server.port());
      const std::string lease =
          nlohmann::json::parse(writer->Post("/v3/lease/grant", R"({"TTL":3600})"))
              .at("ID")
              .get<std::string>();
      return [writer, lease](int index) {
        const zeroconfig::service::Announced announced = MillionNodeOf(index);
        const nlohmann::json put = {
            {"key", Base64(EtcdKeyOf(announced))},
            {"value", Base64(zeroconfig::service::WriteAnnouncement(announced))},
            {"lease", lease}};
        if (writer->Post("/v3/kv/put", put.dump()).find("\"header\"") == std::string::npos) {
          throw std::runtime_error("etcd refused a put");
        }
      };
    });
  }

  // The keys of `type` etcd answers with.
  std::size_t Range(const std::string& type) {
    return Occurrences(connection->Post("/v3/kv/range", EtcdRangeOf(type)), "\"key\":");
  }

  // Stops etcd (SIGTERM, waiting for it), starts it again on its data and
  // connects to it afresh.
  void Restart() {
    server.Restart();
    connection = std::make_unique<HttpConnection>(server.port());
  }

  EtcdServer server;
  std::unique_ptr<HttpConnection> connection = std::make_unique<HttpConnection>(server.port());
  Load load;
};

EtcdSetup* Etcd(benchmark::State& state) {
  return zeroconfig::bench::SharedEtcdSetup<EtcdSetup>(state);
}

// Whether `load` stored the million; else the benchmark is skipped, since
// its types are not whole.
bool Whole(benchmark::State& state, const Load& load) {
  if (!load.whole()) {
    state.SkipWithError(("the load was cut at " + std::to_string(load.stored) + " nodes").c_str());
  }
  return load.whole();
}

// The etcd setup when it holds the million, else nullptr (skipped).
EtcdSetup* LoadedEtcd(benchmark::State& state) {
  EtcdSetup* etcd = Etcd(state);
  return etcd != nullptr && Whole(state, etcd->load) ? etcd : nullptr;
}

void ReportFootprint(benchmark::State& state, const Load& load) {
  state.SetIterationTime(load.seconds);
  state.counters["load_s"] = load.seconds;
  state.counters["stored"] = load.stored;
  state.counters["per_second"] = load.stored / load.seconds;
}

void BM_LoadRegistry(benchmark::State& state) {
  OurSetup& ours = Ours();
  for (auto _ : state) {
    ReportFootprint(state, ours.load);
    state.counters["service_mb"] = static_cast<double>(ResidentBytesOf(ours.service->pid())) / 1e6;
    state.counters["nats_server_mb"] =
        static_cast<double>(ResidentBytesOf(ours.bus.server().pid())) / 1e6;
    state.counters["disk_mb"] = static_cast<double>(DiskBytesOf(ours.bus.store_path())) / 1e6;
  }
}
BENCHMARK(BM_LoadRegistry)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_LoadEtcd(benchmark::State& state) {
  EtcdSetup* etcd = Etcd(state);
  if (etcd == nullptr) return;
  for (auto _ : state) {
    ReportFootprint(state, etcd->load);
    state.counters["etcd_mb"] = static_cast<double>(ResidentBytesOf(etcd->server.pid())) / 1e6;
    state.counters["disk_mb"] = static_cast<double>(DiskBytesOf(etcd->server.data_path())) / 1e6;
  }
}
BENCHMARK(BM_LoadEtcd)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Queries of the 100-node types in turn, then of the large type.
void BM_QueryRegistry(benchmark::State& state) {
  OurSetup& ours = Ours();
  if (!Whole(state, ours.load)) return;
  for (auto _ : state) {
    TimeQueries(state, "small", 2000, [&ours](int round) {
      if (ours.Query(SmallType(round % kSmallTypes)) != kSmallTypeNodes) {
        throw std::runtime_error("no full answer of a 100-node type");
      }
    });
    TimeQueries(state, "large", 20, [&ours](int) {
      if (ours.Query(kLargeType) != kLargeTypeNodes) {
        throw std::runtime_error("no full answer of the large type");
      }
    });
  }
}
BENCHMARK(BM_QueryRegistry)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_RangeEtcd(benchmark::State& state) {
  EtcdSetup* etcd = LoadedEtcd(state);
  if (etcd == nullptr) return;
  for (auto _ : state) {
    TimeQueries(state, "small", 2000, [etcd](int round) {
      if (etcd->Range(SmallType(round % kSmallTypes)) != kSmallTypeNodes) {
        throw std::runtime_error("no full range of a 100-node type");
      }
    });
    TimeQueries(state, "large", 20, [etcd](int) {
      if (etcd->Range(kLargeType) != kLargeTypeNodes) {
        throw std::runtime_error("no full range of the large type");
      }
    });
  }
}
BENCHMARK(BM_RangeEtcd)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// From the restart until a 100-node type's answer is whole, and until the
// large type's is.
void BM_RestartRegistry(benchmark::State& state) {
  OurSetup& ours = Ours();
  if (!Whole(state, ours.load)) return;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ours.RestartService();
    SecondsUntil([&ours] { return ours.Query(SmallType(0)) == kSmallTypeNodes; });
    const double small =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SecondsUntil([&ours] { return ours.Query(kLargeType) == kLargeTypeNodes; });
    const double large =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(small);
    state.counters["small_answered_after_s"] = small;
    state.counters["large_answered_after_s"] = large;
    state.counters["service_mb"] = static_cast<double>(ResidentBytesOf(ours.service->pid())) / 1e6;
  }
}
BENCHMARK(BM_RestartRegistry)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_RestartEtcd(benchmark::State& state) {
  EtcdSetup* etcd = LoadedEtcd(state);
  if (etcd == nullptr) return;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    etcd->Restart();
    SecondsUntil([etcd] { return etcd->Range(SmallType(0)) == kSmallTypeNodes; });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["small_answered_after_s"] = seconds;
    state.counters["etcd_mb"] = static_cast<double>(ResidentBytesOf(etcd->server.pid())) / 1e6;
  }
}
BENCHMARK(BM_RestartEtcd)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
