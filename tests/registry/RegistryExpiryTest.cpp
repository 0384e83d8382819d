// Expiry in a burst: 20,000 announcements that all expired, then two
// instances started onto them. Removing them never holds back following
// the bucket, answering, or stopping: new announcements are seen by both
// instances at once, and SIGTERM ends an instance promptly, with the bus
// and without it.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "AnnouncementRequest.h"
#include "RegistryHarness.h"
#include "protocol/BusProtocol.h"
#include "servicebus/Client.h"
#include "support/Eventually.h"
#include "support/JetStreamServer.h"
#include "support/RegistryBucket.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kNewType[] = "orva,Nerat";
constexpr int kExpired = 20000;
constexpr int kNew = 30;
// Generous room on a loaded machine for what should take well under a second.
constexpr auto kSlack = 2s;
// An instance told to stop must be gone by then.
constexpr int kStopMs = 3000;

std::vector<service::Announced> ExpiringNodes() {
  std::vector<service::Announced> nodes(kExpired);
  for (int index = 0; index < kExpired; ++index) {
    service::Node& node = nodes[static_cast<std::size_t>(index)].node;
    node.ServiceType = "orva,Burst-" + std::to_string(index % 20);
    node.ServiceName = "burst-" + std::to_string(index);
    node.HostName = "b.example";
    node.JSON = "null";
    nodes[static_cast<std::size_t>(index)].ttl_seconds = 1;
  }
  return nodes;
}

// True when `queries` queries in a row, answered by either instance, list
// every new node.
bool EveryAnswerListsThemAll(const std::string& url, int queries) {
  for (int query = 0; query < queries; ++query) {
    if (NamesOf(url, kNewType).size() != static_cast<std::size_t>(kNew)) return false;
  }
  return true;
}

TEST(RegistryExpiryTest, ABurstOfExpiredNodesHoldsBackNeitherFollowingNorStopping) {
  const int saved = ORVA::ServiceBus::Controller::Client::gDefMSTimeOut;
  ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = 2000;
  JetStreamServer bus;
  {
    RegistryBucket bucket(bus.url());
    bucket.Create();
    bucket.Put(ExpiringNodes());
  }
  // Past three TTLs: every node is due for removal at once.
  std::this_thread::sleep_for(3500ms);
  const std::vector<std::string> room = {"--max-nodes", "50000"};
  auto first = StartRegistryService(bus.url(), room);
  auto second = StartRegistryService(bus.url(), room);

  const auto announced = std::chrono::steady_clock::now();
  for (int index = 0; index < kNew; ++index) {
    ASSERT_TRUE(Accepted(bus.url(), ORVA::ZeroConfig::kAnnounceSubject,
                         AnnouncementOf(kNewType, "new-" + std::to_string(index), 600)));
  }
  // Queries go to either instance: each must hold all of them.
  EXPECT_TRUE(Eventually([&] { return EveryAnswerListsThemAll(bus.url(), 10); }, kSlack))
      << first->Stderr() << second->Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - announced, 10s);

  // Told to stop while removals are under way.
  first->Signal(SIGTERM);
  EXPECT_EQ(first->Wait(kStopMs), 0) << first->Stderr();
  // And without the bus.
  bus.server().Stop();
  second->Signal(SIGTERM);
  const int status = second->Wait(kStopMs);
  EXPECT_TRUE(status == 0 || status == 1) << status << second->Stderr();
  ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = saved;
}

}  // namespace
}  // namespace zeroconfig::testing
