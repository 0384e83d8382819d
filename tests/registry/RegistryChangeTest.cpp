// The registry's changes as a listener sees them: added, changed, offline
// at one TTL, online again on renewal, removed on withdrawal, on expiry and
// when the bucket is purged, each once and with IsOnline set.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "LocalRegistry.h"
#include "Registry.h"
#include "support/Eventually.h"
#include "support/JetStreamServer.h"
#include "support/RegistryBucket.h"
#include "support/TestClock.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;
using service::Announced;
using service::Registry;
using service::RegistryChange;

struct Seen {
  RegistryChange change;
  std::string name;
  bool online;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << static_cast<int>(seen.change) << " " << seen.name << " " << seen.online;
}

// What a listener was told, in order.
class Recorder {
 public:
  void operator()(RegistryChange change, const service::Node& node) {
    const std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back({change, node.ServiceName, node.IsOnline});
  }
  std::vector<Seen> Take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(seen_, {});
  }
  // Waits until `count` changes came; then takes them.
  std::vector<Seen> Await(std::size_t count) {
    Eventually(
        [&] {
          const std::lock_guard<std::mutex> lock(mutex_);
          return seen_.size() >= count;
        },
        10s);
    return Take();
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

Announced NodeOf(const std::string& name, std::int64_t ttl, const std::string& host = "h") {
  Announced announced;
  announced.node.ServiceType = "orva,Kelvo";
  announced.node.ServiceName = name;
  announced.node.HostName = host;
  announced.node.JSON = "null";
  announced.ttl_seconds = ttl;
  return announced;
}

// A registry of the test's, with a clock of the test's and a recorder of
// its changes.
struct RecordedRegistry {
  explicit RecordedRegistry(const std::string& url) : local(url, clock, {1, 100, "here"}) {
    registry.OnChange(
        [this](RegistryChange change, const service::Node& node) { recorder(change, node); });
  }

  // Before the registry, whose threads call them until the registry is gone.
  TestClock clock;
  Recorder recorder;
  LocalRegistry local;
  Registry& registry = local.registry();
};

TEST(RegistryChangeTest, AListenerSeesEachChangeOnce) {
  JetStreamServer bus;
  RecordedRegistry recorded(bus.url());
  Registry& registry = recorded.registry;
  Recorder& recorder = recorded.recorder;

  registry.Announce(NodeOf("a", 600));
  EXPECT_EQ(recorder.Await(1), (std::vector<Seen>{{RegistryChange::Added, "a", true}}));
  registry.Announce(NodeOf("a", 600));
  registry.Announce(NodeOf("a", 600, "elsewhere"));
  EXPECT_EQ(recorder.Await(1), (std::vector<Seen>{{RegistryChange::Changed, "a", true}}));
  registry.Withdraw({"orva,Kelvo", "a", ""});
  EXPECT_EQ(recorder.Await(1), (std::vector<Seen>{{RegistryChange::Removed, "a", false}}));

  registry.Announce(NodeOf("t", 60));
  EXPECT_EQ(recorder.Await(1), (std::vector<Seen>{{RegistryChange::Added, "t", true}}));
  // Not renewed for its TTL.
  recorded.clock.Advance(60s);
  EXPECT_EQ(recorder.Await(1), (std::vector<Seen>{{RegistryChange::Offline, "t", false}}));
  registry.Announce(NodeOf("t", 60));
  EXPECT_EQ(recorder.Await(1), (std::vector<Seen>{{RegistryChange::Online, "t", true}}));
  // Then three TTLs without renewal.
  recorded.clock.Advance(180s);
  EXPECT_EQ(recorder.Await(2), (std::vector<Seen>{{RegistryChange::Offline, "t", false},
                                                  {RegistryChange::Removed, "t", false}}));

  registry.Announce(NodeOf("c", 600));
  EXPECT_EQ(recorder.Await(1), (std::vector<Seen>{{RegistryChange::Added, "c", true}}));
  RegistryBucket(bus.url()).Purge();
  EXPECT_EQ(recorder.Await(1), (std::vector<Seen>{{RegistryChange::Removed, "c", false}}));
  EXPECT_EQ(registry.size(), 0u);
  // Nothing told twice: a node written to the bucket after the purge is
  // the next change the follower tells.
  RegistryBucket(bus.url()).Put({NodeOf("after", 600)});
  EXPECT_EQ(recorder.Await(1), (std::vector<Seen>{{RegistryChange::Added, "after", true}}));
  registry.StopFollowing();
}

// The counts by state hold at each change a listener hears of, and for the
// nodes a registry finds in the bucket as it opens or reads it afresh.
TEST(RegistryChangeTest, TheCountsByStateFollowTheNodes) {
  using Counts = std::pair<std::size_t, std::size_t>;
  const auto counts = [](const Registry& registry) {
    const service::NodeStates::Counts states = registry.States();
    return Counts{states.online, states.offline};
  };
  JetStreamServer bus;
  RecordedRegistry recorded(bus.url());
  Registry& registry = recorded.registry;
  Recorder& recorder = recorded.recorder;
  EXPECT_EQ(counts(registry), (Counts{0, 0}));

  registry.Announce(NodeOf("kept", 600));
  registry.Announce(NodeOf("t", 60));
  recorder.Await(2);
  EXPECT_EQ(counts(registry), (Counts{2, 0}));
  recorded.clock.Advance(60s);
  recorder.Await(1);  // t went offline
  EXPECT_EQ(counts(registry), (Counts{1, 1}));
  registry.Announce(NodeOf("t", 60));
  recorder.Await(1);  // t is back
  EXPECT_EQ(counts(registry), (Counts{2, 0}));
  recorded.clock.Advance(180s);
  recorder.Await(2);  // t offline, then removed
  EXPECT_EQ(counts(registry), (Counts{1, 0}));

  {
    // Another instance counts what it reads from the bucket as it opens.
    RecordedRegistry other(bus.url());
    EXPECT_EQ(counts(other.registry), (Counts{1, 0}));
    other.registry.StopFollowing();
  }

  RegistryBucket(bus.url()).Purge();
  recorder.Await(1);  // read afresh: kept is gone
  EXPECT_EQ(counts(registry), (Counts{0, 0}));
  registry.Announce(NodeOf("new", 600));
  recorder.Await(1);
  EXPECT_EQ(counts(registry), (Counts{1, 0}));
  registry.Withdraw({"orva,Kelvo", "new", ""});
  recorder.Await(1);
  EXPECT_EQ(counts(registry), (Counts{0, 0}));
  registry.StopFollowing();
}

}  // namespace
}  // namespace zeroconfig::testing
