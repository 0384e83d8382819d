// The process's one announcer against a stand-in service that takes every
// announcement at once, so that the figures are the library's, not the
// store's:
//
// - BM_AnnouncerRenewals/N: N announcements with a TTL of 1 s (a renewal
//   every third of a second each) renewed by the one announcer thread;
//   "renewals" is the rate the stand-in received, "asked" the rate the TTL
//   calls for.
// - BM_OneRequestAtATime: the reference, requests and answers one after
//   another over one nats.c connection to the same stand-in, the most a
//   thread that waits for each answer gets.
// - BM_MemoryPerAnnouncement: the heap and threads that 10,000 live
//   announcements add, per announcement, beside the reference of the same
//   nodes held as ServiceNode values.
// - BM_DestroyAnnouncements: 10,000 announcements destroyed one after
//   another from one thread (vector::clear()), each destructor returning
//   once its withdrawal is written and flushed to the server. Its references:
//   BM_WithdrawWaitingForEachAnswer, the same 10,000 withdrawals each
//   waiting for its answer over one nats.c connection, as a destructor that
//   waits for the service does at best; and BM_PublishAndFlushEach, the
//   same withdrawals each published and flushed by nats.c alone, the floor
//   of what the destructor does.
//
// It starts its own nats-server on a free loopback port.
#include <benchmark/benchmark.h>
#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchConnection.h"
#include "protocol/BusProtocol.h"
#include "support/NatsServer.h"
#include "support/ProcessUsage.h"
#include "support/Subjects.h"
#include "zeroconfig/Announcement.h"

namespace {

using namespace std::chrono_literals;
using ORVA::ZeroConfig::Announcement;
using ORVA::ZeroConfig::ServiceNode;
using zeroconfig::testing::HeapBytesInUse;
using zeroconfig::testing::Inbox;
using zeroconfig::testing::NatsServer;
using zeroconfig::testing::ThreadCount;

constexpr char kAccepted[] = R"({"Accepted":true})";

// Takes every announcement and withdrawal at once and counts the
// announcements.
class StandInService {
 public:
  explicit StandInService(const std::string& url) : connection_(url) {
    natsConnection_Subscribe(&announcements_, connection_.get(), ORVA::ZeroConfig::kAnnounceSubject,
                             OnAnnouncement, this);
    natsConnection_Subscribe(&withdrawals_, connection_.get(), ORVA::ZeroConfig::kWithdrawSubject,
                             OnWithdrawal, this);
    natsConnection_Flush(connection_.get());
  }
  StandInService(const StandInService&) = delete;
  StandInService& operator=(const StandInService&) = delete;
  ~StandInService() {
    natsSubscription_Unsubscribe(announcements_);
    natsSubscription_Unsubscribe(withdrawals_);
    natsConnection_Flush(connection_.get());
    natsSubscription_Destroy(announcements_);
    natsSubscription_Destroy(withdrawals_);
  }

  long announcements() const { return announced_.load(); }

 private:
  static void Answer(natsConnection* connection, natsMsg* message) {
    if (natsMsg_GetReply(message) != nullptr) {
      natsConnection_PublishString(connection, natsMsg_GetReply(message), kAccepted);
    }
    natsMsg_Destroy(message);
  }
  static void OnAnnouncement(natsConnection* connection, natsSubscription*, natsMsg* message,
                             void* closure) {
    static_cast<StandInService*>(closure)->announced_.fetch_add(1);
    Answer(connection, message);
  }
  static void OnWithdrawal(natsConnection* connection, natsSubscription*, natsMsg* message, void*) {
    Answer(connection, message);
  }

  const zeroconfig::bench::BenchConnection connection_;
  natsSubscription* announcements_ = nullptr;
  natsSubscription* withdrawals_ = nullptr;
  std::atomic<long> announced_{0};
};

// One bus and stand-in for the whole run, which the library reaches through
// ORVA_BUS_URL.
struct Bus {
  Bus() : service(server.url()) { setenv("ORVA_BUS_URL", server.url().c_str(), 1); }

  NatsServer server;
  StandInService service;
};

Bus& TheBus() {
  static Bus bus;
  return bus;
}

std::vector<ServiceNode> Nodes(std::size_t count) {
  std::vector<ServiceNode> nodes(count);
  for (std::size_t i = 0; i < count; ++i) {
    nodes[i].ServiceType = "orva,Bench-" + std::to_string(i % 100);
    nodes[i].ServiceName = "device-" + std::to_string(10000 + i);
    nodes[i].DisplayText = "Device " + std::to_string(i);
    nodes[i].HostName = "gateway.example";
    nodes[i].IPAddress = "10.2." + std::to_string(i % 250) + ".9";
    nodes[i].TCPPort = 7000 + static_cast<int>(i % 1000);
  }
  return nodes;
}

std::vector<Announcement> AnnounceAll(const std::vector<ServiceNode>& nodes,
                                      std::chrono::seconds ttl) {
  std::vector<Announcement> announcements;
  announcements.reserve(nodes.size());
  for (const ServiceNode& node : nodes) announcements.emplace_back(node, ttl);
  for (const Announcement& announcement : announcements) announcement.WaitForAnswer(30s);
  return announcements;
}

void BM_AnnouncerRenewals(benchmark::State& state) {
  Bus& bus = TheBus();
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::vector<Announcement> announcements = AnnounceAll(Nodes(count), 1s);
  std::this_thread::sleep_for(1s);  // past the first announcements
  long renewals = 0;
  for (auto _ : state) {
    const long before = bus.service.announcements();
    std::this_thread::sleep_for(1s);
    renewals += bus.service.announcements() - before;
  }
  state.counters["renewals"] =
      benchmark::Counter(static_cast<double>(renewals), benchmark::Counter::kIsRate);
  state.counters["asked"] =
      benchmark::Counter(3.0 * static_cast<double>(count) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnnouncerRenewals)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_OneRequestAtATime(benchmark::State& state) {
  const Bus& bus = TheBus();
  natsOptions* options = nullptr;
  natsOptions_Create(&options);
  natsOptions_SetURL(options, bus.server.url().c_str());
  natsOptions_SetSendAsap(options, true);
  natsConnection* connection = nullptr;
  natsConnection_Connect(&connection, options);
  natsOptions_Destroy(options);
  const std::string request = R"({"ServiceType":"orva,Bench-1","ServiceName":"one","TTL":1})";
  for (auto _ : state) {
    natsMsg* reply = nullptr;
    if (natsConnection_RequestString(&reply, connection, ORVA::ZeroConfig::kAnnounceSubject,
                                     request.c_str(), 5000) != NATS_OK) {
      state.SkipWithError("no answer");
      break;
    }
    natsMsg_Destroy(reply);
  }
  state.counters["renewals"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  natsConnection_Destroy(connection);
}
BENCHMARK(BM_OneRequestAtATime)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_MemoryPerAnnouncement(benchmark::State& state) {
  TheBus();
  constexpr std::size_t kCount = 10'000;
  const std::vector<ServiceNode> nodes = Nodes(kCount);
  for (auto _ : state) {
    // The reference: the same nodes held as values.
    const std::size_t bare = HeapBytesInUse();
    std::optional<std::vector<ServiceNode>> copies(nodes);
    const std::size_t held = HeapBytesInUse() - bare;
    copies.reset();

    const std::size_t heap = HeapBytesInUse();
    const std::size_t threads = ThreadCount();
    std::optional<std::vector<Announcement>> announcements(AnnounceAll(nodes, 10s));
    state.counters["heap_per_announcement"] =
        static_cast<double>(HeapBytesInUse() - heap) / static_cast<double>(kCount);
    state.counters["heap_per_node_value"] = static_cast<double>(held) / static_cast<double>(kCount);
    state.counters["threads_added"] =
        static_cast<double>(ThreadCount()) - static_cast<double>(threads);
    announcements.reset();
  }
}
BENCHMARK(BM_MemoryPerAnnouncement)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr std::size_t kDestroyed = 10'000;

// The time per destruction, or per withdrawal of a reference.
void CountDestructions(benchmark::State& state) {
  state.counters["per_destruction"] =
      benchmark::Counter(static_cast<double>(kDestroyed) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DestroyAnnouncements(benchmark::State& state) {
  TheBus();
  const std::vector<ServiceNode> nodes = Nodes(kDestroyed);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Announcement> announcements = AnnounceAll(nodes, 30s);
    state.ResumeTiming();
    announcements.clear();
  }
  CountDestructions(state);
}
BENCHMARK(BM_DestroyAnnouncements)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// The withdrawals of the nodes, as the library words them.
std::vector<std::string> Withdrawals(const std::vector<ServiceNode>& nodes) {
  std::vector<std::string> withdrawals;
  withdrawals.reserve(nodes.size());
  for (const ServiceNode& node : nodes) {
    withdrawals.push_back(R"({"ServiceType":")" + node.ServiceType + R"(","ServiceName":")" +
                          node.ServiceName + R"(","Owner":"0123456789abcdef0123456789abcdef"})");
  }
  return withdrawals;
}

void BM_WithdrawWaitingForEachAnswer(benchmark::State& state) {
  const zeroconfig::bench::BenchConnection connection(TheBus().server.url());
  const std::vector<std::string> withdrawals = Withdrawals(Nodes(kDestroyed));
  for (auto _ : state) {
    for (const std::string& withdrawal : withdrawals) {
      if (connection.Request(ORVA::ZeroConfig::kWithdrawSubject, withdrawal).empty()) {
        state.SkipWithError("no answer");
        return;
      }
    }
  }
  CountDestructions(state);
}
BENCHMARK(BM_WithdrawWaitingForEachAnswer)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_PublishAndFlushEach(benchmark::State& state) {
  const zeroconfig::bench::BenchConnection connection(TheBus().server.url());
  const std::vector<std::string> withdrawals = Withdrawals(Nodes(kDestroyed));
  for (auto _ : state) {
    for (const std::string& withdrawal : withdrawals) {
      if (natsConnection_PublishRequestString(connection.get(), ORVA::ZeroConfig::kWithdrawSubject,
                                              Inbox("unread").c_str(),
                                              withdrawal.c_str()) != NATS_OK ||
          natsConnection_FlushTimeout(connection.get(), 5000) != NATS_OK) {
        state.SkipWithError("not flushed");
        return;
      }
    }
  }
  CountDestructions(state);
}
BENCHMARK(BM_PublishAndFlushEach)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
