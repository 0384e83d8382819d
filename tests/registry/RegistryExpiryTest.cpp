// Expiry in a burst: 20,000 announcements that all expired, then two
// instances started onto them. Removing them never holds back following
// the bucket, answering, or stopping: new announcements are seen by both
// instances at once, and an instance stops promptly, with the bus and
// without it.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "AnnouncementRequest.h"
#include "LocalRegistry.h"
#include "support/Eventually.h"
#include "support/JetStreamServer.h"
#include "support/RegistryBucket.h"
#include "support/TestClock.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kNewType[] = "orva,Nerat";
constexpr int kExpired = 20000;
constexpr int kNew = 30;
// Generous room on a loaded machine for what should take well under a second.
constexpr auto kSlack = 2s;
// An instance told to stop must have stopped by then.
constexpr auto kStopLimit = 3s;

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

service::Announced NewNode(int index) {
  service::Announced announced;
  announced.node.ServiceType = kNewType;
  announced.node.ServiceName = "new-" + std::to_string(index);
  announced.node.HostName = "n.example";
  announced.node.JSON = "null";
  announced.ttl_seconds = 600;
  return announced;
}

// True when both instances list every new node.
bool BothListThemAll(LocalRegistry& first, LocalRegistry& second) {
  return first.registry().NodesOf(kNewType).size() == static_cast<std::size_t>(kNew) &&
         second.registry().NodesOf(kNewType).size() == static_cast<std::size_t>(kNew);
}

// True when `registry` stops following within kStopLimit.
bool StopsPromptly(LocalRegistry& registry) {
  auto stopped = std::async(std::launch::async, [&] { registry.registry().StopFollowing(); });
  return stopped.wait_for(kStopLimit) == std::future_status::ready;
}

TEST(RegistryExpiryTest, ABurstOfExpiredNodesHoldsBackNeitherFollowingNorStopping) {
  JetStreamServer bus;
  {
    RegistryBucket bucket(bus.url());
    bucket.Create();
    bucket.Put(ExpiringNodes());
  }
  // Past three TTLs: every node is due for removal at once.
  TestClock clock;
  clock.Advance(4s);
  const service::RegistrySettings room{1, 50000, "here"};
  LocalRegistry first(bus.url(), clock, room);
  LocalRegistry second(bus.url(), clock, room);

  const auto announced = std::chrono::steady_clock::now();
  for (int index = 0; index < kNew; ++index) first.registry().Announce(NewNode(index));
  EXPECT_TRUE(Eventually([&] { return BothListThemAll(first, second); }, kSlack))
      << first.LogText() << second.LogText();
  EXPECT_LT(std::chrono::steady_clock::now() - announced, 10s);

  // Told to stop while removals are under way.
  EXPECT_TRUE(StopsPromptly(first)) << first.LogText();
  // And without the bus.
  bus.server().Stop();
  EXPECT_TRUE(StopsPromptly(second)) << second.LogText();
}

}  // namespace
}  // namespace zeroconfig::testing
