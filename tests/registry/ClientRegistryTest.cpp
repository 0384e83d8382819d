// Announcements, watches and the administration calls made through a client:
// on the client's bus, whatever the environment names; what lives on
// outlives the client.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RegistryHarness.h"
#include "protocol/BusProtocol.h"
#include "support/Eventually.h"
#include "support/GatewayNode.h"
#include "support/JetStreamServer.h"
#include "support/ScopedBusUrl.h"
#include "support/WatchRecorder.h"
#include "zeroconfig/Announcement.h"
#include "zeroconfig/Client.h"
#include "zeroconfig/ServiceAdministration.h"
#include "zeroconfig/Watch.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;
using ORVA::ZeroConfig::Announcement;
using ORVA::ZeroConfig::Client;
using ORVA::ZeroConfig::ClientOptions;
using ORVA::ZeroConfig::QueryOutcome;
using ORVA::ZeroConfig::ServiceAdministration;
using ORVA::ZeroConfig::ServiceTypeCount;
using ORVA::ZeroConfig::Watch;
using ORVA::ZeroConfig::WithdrawalVerdict;
using Names = std::vector<std::string>;

constexpr char kType[] = "orva,Silbo";
constexpr char kClientName[] = "registry client";

// A bus of its own with a registry service on it.
struct RegistryBus {
  // Declared ahead of the service, whose initialiser needs the URL; members are destroyed in
  // reverse, so the service ends before the server it is connected to.
  JetStreamServer bus;
  const std::unique_ptr<ToolProcess> service = StartRegistryService(bus.url());

  ClientOptions Options() const {
    ClientOptions options;
    options.Urls = bus.url();
    return options;
  }
};

Names NamesFound(Client& client) {
  std::vector<ServiceNode> nodes;
  client.Query(kType, nodes);
  Names names;
  for (const ServiceNode& node : nodes) names.push_back(node.ServiceName);
  return names;
}

TEST(ClientRegistryTest, AnAnnouncementAndAWatchThroughAClientStayOnItsBus) {
  RegistryBus first;
  RegistryBus second;
  // The environment names a loopback port with nothing on it: a call that took its bus from there
  // instead of from the client would reach no registry at all, rather than one of these two by
  // luck.
  const ScopedBusUrl elsewhere("nats://127.0.0.1:" + std::to_string(UnusedLoopbackPort()));
  Client one(first.Options());
  Client two(second.Options());
  WatchRecorder on_first;
  WatchRecorder on_second;
  const Watch first_watch(one, kType, on_first.Handler());
  const Watch second_watch(two, kType, on_second.Handler());
  // Both watches are in sync before anything is announced, so the node reaches the first as a
  // separate Added and the second's record starts from one known event.
  ASSERT_TRUE(on_first.WaitFor({WatchEvent::InSync, ""}));
  ASSERT_TRUE(on_second.WaitFor({WatchEvent::InSync, ""}));

  const Announcement announcement(one, NodeNamed("on-first"));
  ASSERT_EQ(announcement.WaitForAnswer(10s), Announcement::State::Announced)
      << announcement.reason();
  EXPECT_TRUE(on_first.WaitFor({WatchEvent::Added, "on-first"}));
  EXPECT_EQ(NamesFound(one), Names{"on-first"});
  // The second bus is checked through its client, by a query on its URL, and by its watch, whose
  // whole record must still be the one InSync. The first watch has heard Added by now, so the
  // change was already out.
  EXPECT_EQ(NamesFound(two), Names{});
  EXPECT_EQ(NamesOf(second.bus.url(), kType), Names{});
  EXPECT_EQ(on_second.Events(), (std::vector<Seen>{{WatchEvent::InSync, ""}}));
}

// The node count of kType in `client`'s service's list of types; -1 when it
// is not listed.
int NodesOfType(Client& client) {
  const auto list = client.ServiceTypes();
  EXPECT_EQ(list.Outcome, QueryOutcome::Answered);
  for (const ServiceTypeCount& entry : list.Types) {
    if (entry.ServiceType == kType) return entry.NodeCount;
  }
  return -1;
}

TEST(ClientRegistryTest, TypesAndWithdrawalsThroughAClientReachItsBusService) {
  RegistryBus first;
  RegistryBus second;
  const ScopedBusUrl elsewhere("nats://127.0.0.1:" + std::to_string(UnusedLoopbackPort()));
  // Never renewed: offline after its second, then anyone's to withdraw.
  ASSERT_TRUE(Accepted(first.bus.url(), ORVA::ZeroConfig::kAnnounceSubject,
                       AnnouncementOf(kType, "stale", 1)));
  Client one(first.Options());
  Client two(second.Options());
  EXPECT_EQ(NodesOfType(one), 1);
  // The result is -1 and not 0, as the second service does not list the type at all.
  EXPECT_EQ(NodesOfType(two), -1);
  // The static call goes by the environment, so NoBus here shows that the counts above came from
  // the buses in the clients' options.
  EXPECT_EQ(ServiceAdministration::ServiceTypes().Outcome, QueryOutcome::NoBus);

  ASSERT_TRUE(Eventually(
      [&] {
        // The size is tested first, as nodes[0] needs a node to be there. With a TTL of 1 s the
        // node shows offline after 1 s and is due for removal after three TTLs, at 3 s, so the
        // withdrawal through the first client has to fall in between.
        std::vector<ServiceNode> nodes;
        one.Query(kType, nodes);
        return nodes.size() == 1 && !nodes[0].IsOnline;
      },
      10s));
  // Asked while the first registry still holds the node, so NotFound can only come from the second
  // one. Withdrawing what is not held counts as accepted, which is why both flags are tested.
  const WithdrawalVerdict unknown = two.Withdraw(kType, "stale");
  EXPECT_TRUE(unknown.Accepted && unknown.NotFound) << unknown.Reason;
  EXPECT_EQ(ServiceAdministration::Withdraw(kType, "stale").Outcome, QueryOutcome::NoBus);
  const WithdrawalVerdict withdrawn = one.Withdraw(kType, "stale");
  EXPECT_EQ(withdrawn.Outcome, QueryOutcome::Answered);
  EXPECT_TRUE(withdrawn.Accepted && !withdrawn.NotFound) << withdrawn.Reason;
  EXPECT_EQ(NamesFound(one), Names{});
  EXPECT_EQ(NodesOfType(one), -1);
}

// In real time: the TTL the node outlives is the real service's.
TEST(ClientRegistryTest, AnnouncementsAndWatchesOutliveTheirClientOnItsConnectionInRealTime) {
  RegistryBus registry;
  const NatsServer& server = registry.bus.server();
  ClientOptions options = registry.Options();
  options.Name = kClientName;
  // Held by pointer, and the watch and the announcement in optionals, so that each can be ended at
  // its own point below.
  auto client = std::make_unique<Client>(options);
  // The connections the client's name shows on.
  const auto client_connections = [&server] {
    const std::vector<std::string> names = server.ConnectionNames();
    return std::count(names.begin(), names.end(), kClientName);
  };
  WatchRecorder recorder;
  std::optional<Watch> watch(std::in_place, *client, kType, recorder.Handler());
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::InSync, ""}));
  // Renewed every third of a second: a TTL's pause shows whether it goes on.
  std::optional<Announcement> announcement(std::in_place, *client, NodeNamed("kept"), 1s);
  ASSERT_EQ(announcement->WaitForAnswer(10s), Announcement::State::Announced);
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::Added, "kept"}));

  client.reset();
  // Twice the 1 s TTL: without renewals the node would have gone offline halfway through, which
  // the online query and the count of Offline events would show.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(announcement->state(), Announcement::State::Announced) << announcement->reason();
  EXPECT_EQ(OnlineNamesOf(registry.bus.url(), kType), Names{"kept"});
  EXPECT_EQ(recorder.Count(WatchEvent::Offline), 0U);
  // One connection carries both the watch and the announcement, and it is still open with the
  // client gone.
  EXPECT_EQ(client_connections(), 1);

  announcement.reset();
  EXPECT_TRUE(recorder.WaitFor({WatchEvent::Removed, "kept"}));
  EXPECT_EQ(client_connections(), 1) << "the watch still follows on it";
  watch.reset();
  // Polled, since the server may drop a closed connection from its list a little later.
  EXPECT_TRUE(Eventually([&] { return client_connections() == 0; }, 10s))
      << "the connection outlived everything made through the client";
}

}  // namespace
}  // namespace zeroconfig::testing
