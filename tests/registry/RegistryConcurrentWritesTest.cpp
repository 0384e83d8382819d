// Many announcements in flight at once through one service: each is
// answered, the registry's bound holds exactly, and of two owners racing
// for one name exactly one gets it.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RegistryHarness.h"
#include "support/JetStreamServer.h"

namespace zeroconfig::testing {
namespace {

constexpr char kType[] = "orva,Mabri";
constexpr char kAnnounce[] = "ZeroConfig.Announce";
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

}  // namespace
}  // namespace zeroconfig::testing
