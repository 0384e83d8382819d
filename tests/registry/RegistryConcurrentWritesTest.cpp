// Many announcements in flight at once through one service: each is
// answered, the registry's bound holds exactly, of two owners racing for one
// name exactly one gets it, through one instance or two, renewals that
// alternate between two instances are taken by each, and the writes of
// different nodes do not all go through one connection.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "RegistryHarness.h"
#include "protocol/BusProtocol.h"
#include "support/JetStreamServer.h"
#include "support/NatsServer.h"

namespace zeroconfig::testing {
namespace {

constexpr char kType[] = "orva,Mabri";
constexpr auto& kAnnounce = ORVA::ZeroConfig::kAnnounceSubject;
constexpr auto& kWithdraw = ORVA::ZeroConfig::kWithdrawSubject;
constexpr int kAnnouncers = 64;

// Runs `announce(index)` on kAnnouncers threads at once; how many accepted.
template <typename Announce>
int AcceptedAtOnce(Announce announce) {
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int index = 0; index < kAnnouncers; ++index) {
    threads.emplace_back([&, index] {
      if (announce(index)) ++accepted;
    });
  }
  for (std::thread& thread : threads) thread.join();
  return accepted;
}

TEST(RegistryConcurrentWritesTest, TheBoundHoldsAndANameGoesToOneOwner) {
  JetStreamServer bus;
  const auto service = StartRegistryService(bus.url(), {"--max-nodes", "10"});
  EXPECT_EQ(AcceptedAtOnce([&](int index) {
              return Accepted(bus.url(), kAnnounce,
                              AnnouncementOf(kType, "n-" + std::to_string(index), 600));
            }),
            10);
  EXPECT_EQ(NamesOf(bus.url(), kType).size(), 10u);

  // Two owners for one name, 32 announcements of each, all at once: the
  // owner whose write lands first keeps the name (its other announcements
  // are renewals), the other owner is refused every time.
  JetStreamServer race_bus;
  const auto race_service = StartRegistryService(race_bus.url());
  std::atomic<int> accepted_by[2] = {0, 0};
  AcceptedAtOnce([&](int index) {
    nlohmann::json announcement = AnnouncementOf(kType, "taken", 600);
    announcement["Owner"] = std::string(1, "ab"[index % 2]) + std::string(31, '0');
    const bool accepted = Accepted(race_bus.url(), kAnnounce, announcement);
    if (accepted) ++accepted_by[index % 2];
    return accepted;
  });
  EXPECT_TRUE((accepted_by[0] == kAnnouncers / 2 && accepted_by[1] == 0) ||
              (accepted_by[1] == kAnnouncers / 2 && accepted_by[0] == 0))
      << accepted_by[0] << " " << accepted_by[1];
  EXPECT_EQ(NamesOf(race_bus.url(), kType), std::vector<std::string>{"taken"});
}

// An announcement of `name` under the owner token made of `owner`.
nlohmann::json OwnedAnnouncement(const std::string& name, char owner) {
  nlohmann::json announcement = AnnouncementOf(kType, name, 600);
  announcement["Owner"] = std::string(32, owner);
  return announcement;
}

// Two instances that share the bucket and take requests on buses of their
// own, so that each request reaches the instance the test chose.
struct TwoInstances {
  JetStreamServer bucket_bus;
  const NatsServer first_bus;
  const NatsServer second_bus;
  const std::unique_ptr<ToolProcess> first =
      StartRegistryService(first_bus.url(), {"--registry-bus", bucket_bus.url()});
  const std::unique_ptr<ToolProcess> second =
      StartRegistryService(second_bus.url(), {"--registry-bus", bucket_bus.url()});
};

TEST(RegistryConcurrentWritesTest, ANewNameRacedThroughTwoInstancesGoesToOneOwner) {
  // Each owner's announcement reaches another instance.
  const TwoInstances instances;
  const NatsServer& first_bus = instances.first_bus;
  const NatsServer& second_bus = instances.second_bus;
  struct Case {
    const char* what;
    int pairs;
    // The name held once and withdrawn, so that its key ends in a delete
    // marker.
    bool withdrawn_before;
  };
  for (const Case& race : {Case{"new names", 200, false}, Case{"withdrawn names", 50, true}}) {
    int both = 0;
    int neither = 0;
    for (int pair = 0; pair < race.pairs; ++pair) {
      const std::string name = std::string(race.what) + " " + std::to_string(pair);
      if (race.withdrawn_before) {
        ASSERT_TRUE(Accepted(first_bus.url(), kAnnounce, OwnedAnnouncement(name, 'c')));
        const nlohmann::json withdrawal = {
            {"ServiceType", kType}, {"ServiceName", name}, {"Owner", std::string(32, 'c')}};
        ASSERT_TRUE(Accepted(first_bus.url(), kWithdraw, withdrawal));
      }
      bool accepted_a = false;
      std::thread through_second([&] {
        accepted_a = Accepted(second_bus.url(), kAnnounce, OwnedAnnouncement(name, 'a'));
      });
      const bool accepted_b = Accepted(first_bus.url(), kAnnounce, OwnedAnnouncement(name, 'b'));
      through_second.join();
      both += accepted_a && accepted_b;
      neither += !accepted_a && !accepted_b;
    }
    EXPECT_EQ(both, 0) << race.what << ": pairs that both owners won";
    EXPECT_EQ(neither, 0) << race.what << ": pairs that no owner won";
  }
}

TEST(RegistryConcurrentWritesTest, RenewalsAlternatingBetweenInstancesAreAllAccepted) {
  // Each announcer's renewals reach the two instances in turn, many at once,
  // so that one often comes before its instance's copy has seen the write
  // before it: the bucket refuses the revision judged, and the instance
  // judges again once it has seen the write, rather than answer Retry.
  const TwoInstances instances;
  const NatsServer& first_bus = instances.first_bus;
  const NatsServer& second_bus = instances.second_bus;
  constexpr int kRounds = 40;
  std::atomic<int> refused{0};
  AcceptedAtOnce([&](int index) {
    const nlohmann::json renewal = OwnedAnnouncement("alternating " + std::to_string(index), 'a');
    for (int round = 0; round < kRounds; ++round) {
      if (!Accepted(((index + round) % 2 == 0 ? first_bus : second_bus).url(), kAnnounce,
                    renewal)) {
        ++refused;
      }
    }
    return true;
  });
  EXPECT_EQ(refused, 0) << "of " << kAnnouncers * kRounds << " renewals";
  EXPECT_EQ(NamesOf(second_bus.url(), kType).size(), static_cast<std::size_t>(kAnnouncers));
}

// The messages that each of the service's connections which write the
// bucket has sent so far, by the server's count, by connection name.
std::map<std::string, long> SentByWriters(const NatsServer& bus) {
  std::map<std::string, long> sent;
  const nlohmann::json connections = nlohmann::json::parse(bus.Monitor("/connz"));
  for (const nlohmann::json& connection : connections["connections"]) {
    const std::string name = connection.value("name", "");
    if (name.find("registry writer") != std::string::npos)
      sent[name] = connection.value("in_msgs", 0L);
  }
  return sent;
}

TEST(RegistryConcurrentWritesTest, WritesOfManyNodesGoOverSeveralConnections) {
  // Over one connection every write would wait for its lock and socket,
  // and for the server's reading of that one connection.
  JetStreamServer bus;
  const auto service = StartRegistryService(bus.url());
  const std::map<std::string, long> before = SentByWriters(bus.server());
  EXPECT_EQ(AcceptedAtOnce([&](int index) {
              const std::string name = "spread " + std::to_string(index);
              const nlohmann::json withdrawal = {{"ServiceType", kType}, {"ServiceName", name}};
              return Accepted(bus.url(), kAnnounce, AnnouncementOf(kType, name, 600)) &&
                     Accepted(bus.url(), kWithdraw, withdrawal);
            }),
            kAnnouncers);
  int writing = 0;
  for (const auto& [name, sent] : SentByWriters(bus.server())) {
    if (const auto earlier = before.find(name); earlier == before.end() || sent > earlier->second)
      ++writing;
  }
  EXPECT_GE(writing, 2);
  EXPECT_TRUE(NamesOf(bus.url(), kType).empty());
}

}  // namespace
}  // namespace zeroconfig::testing
