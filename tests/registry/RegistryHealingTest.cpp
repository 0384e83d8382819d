// A bucket that changes under a running service: deleted, created anew or
// purged by someone else, values the service cannot read, removals the
// bucket refuses. The service reads the bucket afresh within a few seconds,
// logs what it cannot read once and gives up a refused removal with one
// warning, and an idle service stays idle on the bus. Where the nodes only
// need to age, a registry in the test's process ages them by the test's
// clock; where the rate of what the service sends is the point, a service
// runs in real time.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LocalRegistry.h"
#include "RegistryHarness.h"
#include "protocol/BusProtocol.h"
#include "servicebus/Client.h"
#include "support/Eventually.h"
#include "support/JetStreamServer.h"
#include "support/RegistryBucket.h"
#include "support/ServiceTexts.h"
#include "support/TestClock.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

constexpr char kType[] = "orva,Ustrel";
constexpr auto& kAnnounce = ORVA::ZeroConfig::kAnnounceSubject;
// The connection the registry reads and writes the bucket through.
constexpr char kServiceName[] = "zeroconfig-service registry";
// How soon the service must notice a changed bucket ("a few seconds").
constexpr auto kNotice = 5s;

class RegistryHealingTest : public ::testing::Test {
 protected:
  RegistryHealingTest() { ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = 2000; }
  ~RegistryHealingTest() override { ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = saved_; }

  const int saved_ = ORVA::ServiceBus::Controller::Client::gDefMSTimeOut;
};

service::Announced Announcement(const std::string& name, std::int64_t ttl) {
  service::Announced announced;
  announced.node.ServiceType = kType;
  announced.node.ServiceName = name;
  announced.node.HostName = "h.example";
  announced.node.JSON = "null";
  announced.ttl_seconds = ttl;
  return announced;
}

// True when `local` takes the announcement.
bool Announced(LocalRegistry& local, const std::string& name, std::int64_t ttl) {
  try {
    local.registry().Announce(Announcement(name, ttl));
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// The names of the nodes `local` holds, or of those online.
Names NamesIn(LocalRegistry& local, bool online_only = false) {
  Names names;
  for (const service::Node& node : local.registry().NodesOf(kType)) {
    if (node.IsOnline || !online_only) names.push_back(node.ServiceName);
  }
  return names;
}

struct BucketChange {
  const char* label;
  std::function<void(RegistryBucket&)> make;
  const char* logged;
};

// After each change a node announced before and not renewed is gone, a
// node renewed all along stays online (its renewals now have lower
// revisions than the service saw before), and a new node is answered.
TEST_F(RegistryHealingTest, ABucketDeletedCreatedAnewOrPurgedIsReadAfresh) {
  const BucketChange changes[] = {
      {"Deleted", [](RegistryBucket& bucket) { bucket.Delete(); }, "is gone"},
      {"CreatedAnew",
       [](RegistryBucket& bucket) {
         bucket.Delete();
         bucket.Create();
       },
       ""},
      {"Purged", [](RegistryBucket& bucket) { bucket.Purge(); }, "was purged"},
  };
  for (const BucketChange& change : changes) {
    SCOPED_TRACE(change.label);
    JetStreamServer bus;
    TestClock clock;
    LocalRegistry local(bus.url(), clock);
    ASSERT_TRUE(Announced(local, "stale", 600));
    // Renewals raise the revisions the registry has seen.
    for (int renewal = 0; renewal < 20; ++renewal) ASSERT_TRUE(Announced(local, "live", 2));
    ASSERT_EQ(NamesIn(local), (Names{"live", "stale"}));

    RegistryBucket bucket(bus.url());
    change.make(bucket);
    const auto renew = [&] { return Announced(local, "live", 2); };
    // The writes may fail while the bucket is gone, until it is back.
    EXPECT_TRUE(Eventually(renew, kNotice));
    EXPECT_TRUE(Eventually(
        [&] {
          renew();
          return NamesIn(local) == Names{"live"};
        },
        kNotice))
        << local.LogText();
    ASSERT_TRUE(Announced(local, "fresh", 600));
    // Renewed every half second of the clock for longer than its TTL:
    // online throughout.
    for (int round = 0; round < 8; ++round) {
      clock.Advance(500ms);
      ASSERT_TRUE(renew());
      EXPECT_EQ(NamesIn(local, true), (Names{"fresh", "live"})) << round;
    }
    EXPECT_NE(local.LogText().find(change.logged), std::string::npos) << local.LogText();
  }
}

// Values written past the service that it cannot read replace nodes it
// held: each is logged once, the nodes are dropped, and nothing is retried.
TEST_F(RegistryHealingTest, UnreadableValuesAreLoggedOnceAndIgnoredInRealTime) {
  JetStreamServer bus;
  const auto service = StartRegistryService(bus.url());
  const Names names = {"u1", "u2", "u3", "u4", "u5"};
  for (const std::string& name : names) {
    ASSERT_TRUE(Accepted(bus.url(), kAnnounce, AnnouncementOf(kType, name, 1)));
  }
  RegistryBucket bucket(bus.url());
  for (const char* name : {"u1", "u2", "u3"}) bucket.PutRaw(kType, name, "{broken");
  // A readable value under the key of another node.
  bucket.PutRaw(kType, "u4", AnnouncementOf(kType, "other", 1).dump());
  bucket.PutRaw(kType, "u5", "[1]");
  const std::string unreadable = "warning: the bucket holds an unreadable node";
  ASSERT_TRUE(Eventually([&] { return Occurrences(service->Stderr(), unreadable) == names.size(); },
                         kNotice))
      << service->Stderr();
  EXPECT_TRUE(NamesOf(bus.url(), kType).empty());

  // Past three TTLs of the nodes they replaced: nothing left to do.
  std::this_thread::sleep_for(3s);
  const long before = MessagesSentBy(bus.server(), kServiceName);
  std::this_thread::sleep_for(3s);
  // A look at the bucket's stream each second, and little else.
  EXPECT_LE(MessagesSentBy(bus.server(), kServiceName) - before, 10);
  EXPECT_EQ(Occurrences(service->Stderr(), unreadable), names.size());
  EXPECT_EQ(Occurrences(service->Stderr(), "cannot remove"), 0u) << service->Stderr();
}

// A bucket that takes no writes: each expired node's removal is tried a few
// times, further and further apart, then given up with one warning, after
// which the service sends nothing for it; it answers queries throughout.
TEST_F(RegistryHealingTest, RefusedRemovalsBackOffAndAreGivenUpWithOneWarningInRealTime) {
  JetStreamServer bus;
  const auto service = StartRegistryService(bus.url());
  const Names names = {"r1", "r2", "r3"};
  for (const std::string& name : names) {
    ASSERT_TRUE(Accepted(bus.url(), kAnnounce, AnnouncementOf(kType, name, 1)));
  }
  RegistryBucket bucket(bus.url());
  bucket.Seal();
  const std::string given_up = "warning: cannot remove the expired node";
  // 3 s to expire, then attempts 1 s, 2 s and 4 s apart.
  ASSERT_TRUE(
      Eventually([&] { return Occurrences(service->Stderr(), given_up) == names.size(); }, 20s))
      << service->Stderr();
  EXPECT_TRUE(NamesOf(bus.url(), kType).empty());
  const long before = MessagesSentBy(bus.server(), kServiceName);
  std::this_thread::sleep_for(3s);
  EXPECT_LE(MessagesSentBy(bus.server(), kServiceName) - before, 10);
  EXPECT_EQ(Occurrences(service->Stderr(), given_up), names.size());
}

// The bound on the nodes counts those online or offline: a node whose
// removal keeps failing past three TTLs takes no place a new node needs.
TEST_F(RegistryHealingTest, NodesAwaitingRemovalDoNotFillTheRegistry) {
  JetStreamServer bus;
  TestClock clock;
  LocalRegistry local(bus.url(), clock, {1, 2, "here"});
  for (const char* name : {"d1", "d2"}) ASSERT_TRUE(Announced(local, name, 2));
  RegistryBucket bucket(bus.url());
  bucket.FreezeKeys();
  clock.Advance(2s);
  ASSERT_TRUE(Eventually([&] { return NamesIn(local, true).empty(); }, kNotice));
  EXPECT_FALSE(Announced(local, "new", 600)) << "offline nodes still count";
  // Past three TTLs: their removals are refused, and they await them.
  clock.Advance(4s);
  ASSERT_TRUE(Eventually([&] { return NamesIn(local).empty(); }, kNotice));
  EXPECT_TRUE(Eventually([&] { return Announced(local, "new", 600); }, kNotice)) << local.LogText();
  EXPECT_EQ(NamesIn(local), Names{"new"});
}

}  // namespace
}  // namespace zeroconfig::testing
