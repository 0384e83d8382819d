// Announcements stored by the live registry with 1, 64 and 1,024 announcers
// at once (threads of this process, and 1,024 spread over eight processes
// of bench_write_announcers), against one service instance and against two of the queue
// group: the rate, and the median and 99th percentile of one announcement (request to acceptance).
// Each announcer has a kept connection of its own and renews ten nodes of its own in turn, so that
// after the first round every write is a renewal, as in a steady deployment. One announcer is the
// reference of the others.
//
// Beside them in the same run, etcd with 1, 64 and 1,024 clients: each
// keeps one HTTP connection to the v3 JSON gateway, grants itself a lease
// once, then puts its ten keys in turn with that lease, the same
// announcements as values; a put counts once etcd answered it (stored, committed).
//
// The benchmark starts its own nats-server with JetStream (file store) on a
// free loopback port and the reference service on it, and Debian's etcd
// (scripts/install-deps.sh --bench; skipped without it) on free loopback
// ports. Both keep their data in a directory of their own under $TMPDIR (or
// /tmp), on the same disk.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base64.h"
#include "BenchConnection.h"
#include "EtcdServer.h"
#include "HttpConnection.h"
#include "WriteRounds.h"
#include "protocol/BusProtocol.h"
#include "support/JetStreamServer.h"
#include "support/ToolProcess.h"

namespace {

using zeroconfig::bench::AnnouncementOf;
using zeroconfig::bench::AnnounceRound;
using zeroconfig::bench::Base64;
using zeroconfig::bench::BenchConnection;
using zeroconfig::bench::EtcdServer;
using zeroconfig::bench::HttpConnection;
using zeroconfig::bench::kAccepted;
using zeroconfig::bench::kNodesPerAnnouncer;
using zeroconfig::testing::JetStreamServer;
using zeroconfig::testing::ToolProcess;

constexpr auto kSpan = std::chrono::seconds(5);

// Sets the rate over kSpan, the median and 99th percentile of one write (of
// `latencies_us`, which it sorts) and the count refused.
void CountWrites(benchmark::State& state, std::vector<double>& latencies_us, long refused) {
  std::sort(latencies_us.begin(), latencies_us.end());
  state.counters["per_second"] =
      static_cast<double>(latencies_us.size()) / std::chrono::duration<double>(kSpan).count();
  state.counters["median_us"] = latencies_us.empty() ? 0 : latencies_us[latencies_us.size() / 2];
  state.counters["p99_us"] =
      latencies_us.empty() ? 0 : latencies_us[latencies_us.size() * 99 / 100];
  state.counters["refused"] = static_cast<double>(refused);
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
      while (probe.Request(ORVA::ZeroConfig::kAnnounceSubject, AnnouncementOf(9999, 0)) !=
             kAccepted) {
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

// `clients` threads for kSpan, each making its writer once (its kept
// connection) and calling it with the round until the span ends; a writer
// returns whether its write was accepted. Sets the rate, the median and 99th
// percentile of one write and the count refused.
template <typename MakeWriter>
void MeasureWrites(benchmark::State& state, int clients, const MakeWriter& make_writer) {
  std::mutex mutex;
  std::vector<double> latencies;
  std::atomic<long> refused{0};
  std::vector<std::thread> threads;
  const auto end = std::chrono::steady_clock::now() + kSpan;
  for (int client = 0; client < clients; ++client) {
    threads.emplace_back([&, client] {
      zeroconfig::bench::TimedRounds(end, make_writer(client), mutex, latencies, refused);
    });
  }
  for (std::thread& thread : threads) thread.join();
  CountWrites(state, latencies, refused.load());
}

// range(0) announcers at once for kSpan against range(1) instances.
void BM_Announcers(benchmark::State& state) {
  Setup& setup = TheSetup();
  setup.Instances(static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    MeasureWrites(state, static_cast<int>(state.range(0)), [&setup](int announcer) {
      return [announcer, connection = std::make_shared<const BenchConnection>(setup.url())](
                 int round) { return AnnounceRound(*connection, announcer, round); };
    });
  }
}
BENCHMARK(BM_Announcers)
    ->ArgNames({"announcers", "instances"})
    ->Args({1, 1})
    ->Args({64, 1})
    ->Args({64, 2})
    ->Args({1024, 1})
    ->Args({1, 2})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// range(0) announcers at once for kSpan against one instance, spread evenly
// over range(1) processes of bench_write_announcers.
void BM_AnnouncerProcesses(benchmark::State& state) {
  Setup& setup = TheSetup();
  setup.Instances(1);
  const int announcers = static_cast<int>(state.range(0));
  const int processes = static_cast<int>(state.range(1));
  for (auto _ : state) {
    std::vector<std::unique_ptr<ToolProcess>> children;
    for (int process = 0; process < processes; ++process) {
      const int first = announcers / processes * process;
      children.push_back(std::make_unique<ToolProcess>(
          BENCH_WRITE_ANNOUNCERS_PATH,
          std::vector<std::string>{setup.url(), std::to_string(first),
                                   std::to_string(announcers / processes),
                                   std::to_string(kSpan.count())}));
    }
    std::vector<double> latencies;
    long refused = 0;
    for (const std::unique_ptr<ToolProcess>& child : children) {
      if (child->Wait(60000) != 0) {
        state.SkipWithError(("an announcer process failed: " + child->Stderr()).c_str());
        return;
      }
      std::istringstream lines(child->Stdout());
      for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("refused ")) {
          refused += std::stol(line.substr(8));
        } else {
          latencies.push_back(std::stod(line));
        }
      }
    }
    CountWrites(state, latencies, refused);
  }
}
BENCHMARK(BM_AnnouncerProcesses)
    ->ArgNames({"announcers", "processes"})
    ->Args({1024, 8})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// One etcd client: its kept gateway connection and its lease, granted once
// with the announcements' TTL.
class EtcdWriter {
 public:
  EtcdWriter(int port, int client) : connection_(port), client_(client) {
    const nlohmann::json grant =
        nlohmann::json::parse(connection_.Post("/v3/lease/grant", R"({"TTL":600})"));
    lease_ = grant.at("ID").get<std::string>();
  }

  // Puts the round's key with the lease; whether etcd answered with a header.
  bool Put(int round) {
    const int node = round % kNodesPerAnnouncer;
    const nlohmann::json put = {
        {"key", Base64("w-" + std::to_string(client_) + "-" + std::to_string(node))},
        {"value", Base64(AnnouncementOf(client_, node))},
        {"lease", lease_}};
    return connection_.Post("/v3/kv/put", put.dump()).find("\"header\"") != std::string::npos;
  }

 private:
  HttpConnection connection_;
  const int client_;
  std::string lease_;
};

// range(0) etcd clients at once for kSpan, putting with their leases, to an
// etcd that syncs each commit to disk when range(1) is 1, else to one that
// does not.
void BM_EtcdClients(benchmark::State& state) {
  if (!EtcdServer::Installed()) {
    state.SkipWithError("etcd is not installed (scripts/install-deps.sh --bench); skipped");
    return;
  }
  static EtcdServer syncing(EtcdServer::Sync::kEveryCommit);
  static EtcdServer unsynced(EtcdServer::Sync::kNone);
  const int port = state.range(1) == 1 ? syncing.port() : unsynced.port();
  for (auto _ : state) {
    MeasureWrites(state, static_cast<int>(state.range(0)), [port](int client) {
      return [writer = std::make_shared<EtcdWriter>(port, client)](int round) {
        return writer->Put(round);
      };
    });
  }
}
BENCHMARK(BM_EtcdClients)
    ->ArgNames({"clients", "fsync"})
    ->Args({1, 1})
    ->Args({64, 1})
    ->Args({1024, 1})
    ->Args({1, 0})
    ->Args({64, 0})
    ->Args({1024, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
