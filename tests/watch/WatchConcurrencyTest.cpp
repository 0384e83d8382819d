// Many watches in one process: 1,000 watches on 10 types while 10,000 nodes
// are announced. The process's threads and bus connections stay as they were
// with the first watches; watches destroyed from other threads and from
// their own handlers while events arrive get no call afterwards; those left
// hold what a query answers.

#include <gtest/gtest.h>
#include <nats/nats.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "protocol/BusProtocol.h"
#include "servicebus/Client.h"
#include "support/Eventually.h"
#include "support/JetStreamServer.h"
#include "support/ProcessUsage.h"
#include "support/ScopedBusUrl.h"
#include "support/ToolProcess.h"
#include "zeroconfig/Watch.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;
using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::Watch;
using ORVA::ZeroConfig::WatchEvent;

constexpr int kTypes = 10;
constexpr int kWatches = 1000;
constexpr int kNodesPerType = 1000;

std::string TypeOf(int index) { return "orva,Load" + std::to_string(index); }

// One watch and what its handler saw, read by the test's thread.
struct Watcher {
  std::optional<Watch> watch;
  std::atomic<bool> in_sync{false};
  std::atomic<int> nodes{0};
  // Set by the test once every watch stands: a watcher that destroys itself
  // does so only then.
  std::atomic<bool> armed{false};
  bool destroys_itself = false;
  std::atomic<bool> destroyed{false};
  std::atomic<int> calls_after_destruction{0};

  void Take(WatchEvent event) {
    if (destroyed.load()) ++calls_after_destruction;
    switch (event) {
      case WatchEvent::InSync:
        in_sync = true;
        break;
      case WatchEvent::Present:
      case WatchEvent::Added:
        ++nodes;
        break;
      case WatchEvent::Removed:
        --nodes;
        break;
      default:
        break;
    }
    if (destroys_itself && armed.load() && nodes.load() >= 5 && !destroyed.load()) {
      watch.reset();
      destroyed = true;
    }
  }
};

// The bus connections the server holds under the library's identity.
long LibraryConnections(const NatsServer& server) {
  return server.ConnectionsOf(ORVA::ZeroConfig::kSourceID);
}

TEST(WatchConcurrencyTest, AThousandWatchesShareOneThreadAndConnectionAndStopCleanly) {
  const int saved = ORVA::ServiceBus::Controller::Client::gDefMSTimeOut;
  ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = 5000;
  JetStreamServer bus;
  const ScopedBusUrl url(bus.url());
  ToolProcess service(ZEROCONFIG_SERVICE_PATH, {"--bus", bus.url(), "--registry"});
  ASSERT_TRUE(service.WaitForStderr("serving ZeroConfig.Announce")) << service.Stderr();

  // The test's own connection for the announcements, opened first, so that
  // its threads are not counted against the watches.
  natsConnection* raw = nullptr;
  ASSERT_EQ(natsConnection_ConnectTo(&raw, bus.url().c_str()), NATS_OK);
  const std::unique_ptr<natsConnection, decltype(&natsConnection_Destroy)> announcer(
      raw, &natsConnection_Destroy);
  natsMsg* first = nullptr;
  natsConnection_RequestString(&first, announcer.get(), ORVA::ZeroConfig::kQuerySubject, "{}",
                               5000);
  natsMsg_Destroy(first);
  // And the library's queries, which the test makes at the end.
  std::vector<ServiceNode> none;
  ORVA::ZeroConfig::ZeroConfig::Query(TypeOf(0), none);

  std::vector<Watcher> watchers(kWatches);
  const auto start = [&watchers](int i) {
    Watcher& watcher = watchers[static_cast<std::size_t>(i)];
    watcher.destroys_itself = i % 4 == 1;
    watcher.watch.emplace(TypeOf(i % kTypes), [&watcher](WatchEvent event, const ServiceNode&) {
      watcher.Take(event);
    });
  };
  const auto all_in_sync = [&watchers](int count) {
    for (int i = 0; i < count; ++i) {
      if (!watchers[static_cast<std::size_t>(i)].in_sync) return false;
    }
    return true;
  };
  for (int i = 0; i < kTypes; ++i) start(i);
  ASSERT_TRUE(Eventually([&] { return all_in_sync(kTypes); }, 20s));
  const std::size_t threads = ThreadCount();
  const long connections = LibraryConnections(bus.server());
  EXPECT_EQ(connections, 1);

  for (int i = kTypes; i < kWatches; ++i) start(i);
  ASSERT_TRUE(Eventually([&] { return all_in_sync(kWatches); }, 60s));
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_EQ(LibraryConnections(bus.server()), connections);
  for (Watcher& watcher : watchers) watcher.armed = true;

  // The announcements, through a connection of the test's own, while a
  // quarter of the watches is destroyed here and another from its handler.
  for (int n = 0; n < kNodesPerType; ++n) {
    for (int t = 0; t < kTypes; ++t) {
      const std::string announcement = nlohmann::json{{"ServiceType", TypeOf(t)},
                                                      {"ServiceName", "node-" + std::to_string(n)},
                                                      {"TCPPort", 7000 + n},
                                                      {"TTL", 3600},
                                                      {"Owner", "00000000000000000000000000000001"}}
                                           .dump();
      natsMsg* answer = nullptr;
      ASSERT_EQ(
          natsConnection_RequestString(&answer, announcer.get(), ORVA::ZeroConfig::kAnnounceSubject,
                                       announcement.c_str(), 5000),
          NATS_OK);
      natsMsg_Destroy(answer);
    }
    if (n % 4 == 0 && n / 4 < kWatches / 4) {
      Watcher& watcher = watchers[static_cast<std::size_t>(4 * (n / 4) + 2)];
      watcher.watch.reset();
      watcher.destroyed = true;
    }
  }
  for (std::size_t i = 0; i < watchers.size(); ++i) {
    if (i % 4 == 1) {
      EXPECT_TRUE(Eventually([&] { return watchers[i].destroyed.load(); }, 20s)) << i;
    }
  }

  // Those left hold every node of their type.
  for (int t = 0; t < kTypes; ++t) {
    std::vector<ServiceNode> nodes;
    ORVA::ZeroConfig::ZeroConfig::Query(TypeOf(t), nodes);
    EXPECT_EQ(nodes.size(), static_cast<std::size_t>(kNodesPerType));
  }
  for (std::size_t i = 0; i < watchers.size(); ++i) {
    if (i % 4 == 0 || i % 4 == 3) {
      EXPECT_TRUE(Eventually([&] { return watchers[i].nodes.load() == kNodesPerType; }, 30s))
          << i << ": " << watchers[i].nodes.load();
    }
  }
  EXPECT_EQ(ThreadCount(), threads);
  for (Watcher& watcher : watchers) {
    watcher.watch.reset();
    watcher.destroyed = true;
  }
  for (const Watcher& watcher : watchers) EXPECT_EQ(watcher.calls_after_destruction.load(), 0);
  ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = saved;
}

}  // namespace
}  // namespace zeroconfig::testing
