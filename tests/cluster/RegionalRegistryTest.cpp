// The registry across regions: one instance of the service in each region
// of a supercluster, each writing its region's own bucket and following all
// of them. A node announced in one region is listed and watched in the
// others; a region cut off goes on with its own nodes, and so do the
// others, and once the cut heals every region lists every node once.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/Eventually.h"
#include "support/JetStreamServer.h"
#include "support/Supercluster.h"
#include "support/ToolProcess.h"
#include "support/WatchRecorder.h"
#include "zeroconfig/Client.h"
#include "zeroconfig/Watch.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;
using ORVA::ZeroConfig::Client;
using ORVA::ZeroConfig::ClientOptions;
using ORVA::ZeroConfig::Watch;
using Names = std::vector<std::string>;

constexpr char kType[] = "orva,Silbo";
constexpr char kAccepted[] = R"({"Accepted":true})";
// What the cut's heal may take until every region lists every node.
constexpr auto kHealLimit = 15s;

// The instance serving `region`, following every region's bucket, once it
// takes announcements. It dials only its region's servers.
std::unique_ptr<ToolProcess> StartRegion(const Supercluster& regions, const std::string& region) {
  std::string all;
  for (const std::string& name : regions.regions()) all += (all.empty() ? "" : ",") + name;
  auto service = std::make_unique<ToolProcess>(
      ZEROCONFIG_SERVICE_PATH,
      Names{"--registry", "--region", region, "--regions", all, "--host-name", "svc-" + region},
      Names{"ORVA_BUS_URL=" + regions.urls(region)});
  EXPECT_TRUE(service->WaitForStderr("serving ZeroConfig.Announce", 60000)) << service->Stderr();
  return service;
}

std::string Announce(Supercluster& regions, const std::string& region, const std::string& name) {
  const nlohmann::json announcement = {{"ServiceType", kType},
                                       {"ServiceName", name},
                                       {"HostName", "h.example"},
                                       {"TCPPort", 7000},
                                       {"TTL", 600}};
  return BusRequest(regions.server(region, 1).url(), "ZeroConfig.Announce", announcement.dump());
}

// A client of `region`'s servers alone.
std::unique_ptr<Client> ClientOf(const Supercluster& regions, const std::string& region) {
  ClientOptions options;
  options.Urls = regions.urls(region);
  options.Timeout = 2000ms;
  return std::make_unique<Client>(options);
}

// The names of the kType nodes a query in `region` lists, in order.
Names Listed(Client& client) {
  std::vector<ORVA::ZeroConfig::ServiceNode> nodes;
  client.Query(kType, nodes);
  Names names;
  for (const auto& node : nodes) names.push_back(node.ServiceName);
  return names;
}

class RegionalRegistryTest : public ::testing::Test {
 protected:
  void StartEveryRegion() {
    for (const std::string& region : regions_.regions()) {
      services_.push_back(StartRegion(regions_, region));
      clients_.push_back(ClientOf(regions_, region));
    }
  }
  Client& client(const std::string& region) {
    return *clients_.at(region == "A" ? 0 : region == "B" ? 1 : 2);
  }
  bool EveryRegionLists(const Names& names, std::chrono::steady_clock::duration limit) {
    return Eventually(
        [&] {
          for (const std::string& region : regions_.regions()) {
            if (Listed(client(region)) != names) return false;
          }
          return true;
        },
        limit);
  }

  Supercluster regions_;
  std::vector<std::unique_ptr<ToolProcess>> services_;
  std::vector<std::unique_ptr<Client>> clients_;
};

TEST_F(RegionalRegistryTest, NodeAnnouncedInOneRegionIsListedAndWatchedInTheOthers) {
  StartEveryRegion();
  WatchRecorder recorder;
  const Watch watch(client("B"), kType, recorder.Handler());
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::InSync, ""}));

  ASSERT_EQ(Announce(regions_, "A", "a1"), kAccepted);
  EXPECT_TRUE(recorder.WaitFor({WatchEvent::Added, "a1"}));
  EXPECT_TRUE(EveryRegionLists({"a1"}, 5s));
  // The same name in another region is that region's node, not a take-over
  // of the first: each region lists its own.
  ASSERT_EQ(Announce(regions_, "C", "a1"), kAccepted);
  EXPECT_EQ(Listed(client("C")), Names{"a1"});
}

TEST_F(RegionalRegistryTest,
       CutRegionGoesOnWithItsOwnAndEveryRegionListsEveryNodeOnceAfterTheHeal) {
  StartEveryRegion();
  ASSERT_EQ(Announce(regions_, "A", "a1"), kAccepted);
  ASSERT_EQ(Announce(regions_, "C", "c1"), kAccepted);
  ASSERT_TRUE(EveryRegionLists({"a1", "c1"}, 5s));

  regions_.Cut("C");
  // Each side takes announcements and answers for its own nodes; the other
  // side's stay as they were last seen.
  ASSERT_EQ(Announce(regions_, "C", "c2"), kAccepted);
  ASSERT_EQ(Announce(regions_, "A", "a2"), kAccepted);
  EXPECT_EQ(Listed(client("C")), (Names{"a1", "c1", "c2"}));
  EXPECT_TRUE(Eventually([&] { return Listed(client("A")) == Names{"a1", "a2", "c1"}; }, 5s));
  EXPECT_EQ(Listed(client("B")), (Names{"a1", "a2", "c1"}));

  regions_.Heal("C");
  EXPECT_TRUE(EveryRegionLists({"a1", "a2", "c1", "c2"}, kHealLimit));
}

}  // namespace
}  // namespace zeroconfig::testing
