// The registry across regions: one instance of the service in each region
// of a supercluster, each writing its region's own bucket and following all
// of them. A node announced in one region is listed and watched in the
// others; a region cut off goes on with its own nodes, and so do the
// others, and once the cut heals every region lists every node once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/BusProtocol.h"
#include "support/Eventually.h"
#include "support/HttpClient.h"
#include "support/JetStreamServer.h"
#include "support/RegionBucket.h"
#include "support/ServiceTexts.h"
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
constexpr char kApiLogged[] = "answering the NATS service API as ZeroConfig ";
// What the cut's heal may take until every region lists every node.
constexpr auto kHealLimit = 15s;

// The instance serving `region`, following every region's bucket, its
// metrics on `metrics_port`, once it answers the service API. It dials only
// its region's servers.
std::unique_ptr<ToolProcess> StartRegion(const Supercluster& regions, const std::string& region,
                                         int metrics_port, Names environment = {}) {
  if (environment.empty()) environment.push_back("ORVA_BUS_URL=" + regions.urls(region));
  std::string all;
  for (const std::string& name : regions.regions()) all += (all.empty() ? "" : ",") + name;
  auto service = std::make_unique<ToolProcess>(
      ZEROCONFIG_SERVICE_PATH,
      Names{"--registry", "--region", region, "--regions", all, "--host-name", "svc-" + region,
            "--metrics", "127.0.0.1:" + std::to_string(metrics_port)},
      environment);
  EXPECT_TRUE(service->WaitForStderr(kApiLogged, 60000)) << service->Stderr();
  return service;
}

// Announces `name` in `region`, at `port`: the answer.
std::string Announce(Supercluster& regions, const std::string& region, const std::string& name,
                     int port = 7000) {
  const nlohmann::json announcement = {{"ServiceType", kType},
                                       {"ServiceName", name},
                                       {"HostName", "h.example"},
                                       {"TCPPort", port},
                                       {"TTL", 600}};
  return BusRequest(regions.server(region, 1).url(), ORVA::ZeroConfig::kAnnounceSubject,
                    announcement.dump());
}

std::string Withdraw(Supercluster& regions, const std::string& region, const std::string& name) {
  const nlohmann::json withdrawal = {{"ServiceType", kType}, {"ServiceName", name}};
  return BusRequest(regions.server(region, 1).url(), ORVA::ZeroConfig::kWithdrawSubject,
                    withdrawal.dump());
}

// A client of `region`'s servers alone.
std::unique_ptr<Client> ClientOf(const Supercluster& regions, const std::string& region) {
  ClientOptions options;
  options.Urls = regions.urls(region);
  options.Timeout = 2000ms;
  return std::make_unique<Client>(options);
}

// The names of the kType nodes a query through `client` lists, in order,
// each with ":<port>" when `with_port`.
Names Listed(Client& client, bool with_port = false) {
  std::vector<ORVA::ZeroConfig::ServiceNode> nodes;
  client.Query(kType, nodes);
  Names names;
  for (const auto& node : nodes) {
    std::string entry = node.ServiceName;
    if (with_port) entry.append(":").append(std::to_string(node.TCPPort));
    names.push_back(std::move(entry));
  }
  return names;
}

class RegionalRegistryTest : public ::testing::Test {
 protected:
  void StartEveryRegion() {
    for (const std::string& region : regions_.regions()) {
      services_.push_back(StartRegion(regions_, region, metrics_ports_.at(IndexOf(region))));
      clients_.push_back(ClientOf(regions_, region));
    }
  }
  // Stops the instance of `region` and starts another in its place.
  void RestartRegion(const std::string& region) {
    std::unique_ptr<ToolProcess>& service = services_.at(IndexOf(region));
    service->Signal(SIGTERM);
    ASSERT_EQ(service->Wait(), 0) << service->Stderr();
    service = StartRegion(regions_, region, metrics_ports_.at(IndexOf(region)));
  }
  std::size_t IndexOf(const std::string& region) const {
    return region == "A" ? 0 : region == "B" ? 1 : 2;
  }
  Client& client(const std::string& region) { return *clients_.at(IndexOf(region)); }
  // What each region lists, for a failure's message.
  std::string Listings() {
    std::string listings;
    for (const std::string& region : regions_.regions()) {
      listings += region + ": " + ::testing::PrintToString(Listed(client(region))) + "\n";
    }
    return listings;
  }
  // How many queries the instance of `region` has answered, by its own
  // counts on the NATS service API, asked in `region`.
  int QueriesAnswered(const std::string& region) {
    const std::string& log = services_.at(IndexOf(region))->Stderr();
    const std::size_t at = log.find(kApiLogged) + std::string_view(kApiLogged).size();
    const std::string id = log.substr(at, log.find('\n', at) - at);
    const std::string stats =
        BusRequest(regions_.server(region, 1).url(),
                   std::string(ORVA::ZeroConfig::kServiceApiPrefix) + "STATS.ZeroConfig." + id, "");
    const nlohmann::json document = nlohmann::json::parse(stats);
    for (const nlohmann::json& endpoint : document.at("endpoints")) {
      if (endpoint.value("subject", "") == ORVA::ZeroConfig::kQuerySubject)
        return endpoint.value("num_requests", -1);
    }
    ADD_FAILURE() << "no query endpoint in " << stats;
    return -1;
  }
  // The registry's nodes in the metrics of `region`'s instance, online.
  std::string OnlineNodesMetric(const std::string& region) const {
    const HttpAnswer answer = HttpGet("127.0.0.1", metrics_ports_.at(IndexOf(region)), "/metrics");
    const std::string sample = "zeroconfig_registry_nodes{state=\"online\"} ";
    const std::size_t at = answer.body.find(sample);
    if (at == std::string::npos) return "(none in " + answer.body + ")";
    return answer.body.substr(at + sample.size(), answer.body.find('\n', at) - at - sample.size());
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

  // Records the milliseconds since `start` as the test's property `name`.
  static void RecordMsSince(const std::string& name, std::chrono::steady_clock::time_point start) {
    RecordProperty(name, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count()));
  }

  Supercluster regions_;
  const std::vector<int> metrics_ports_ = {UnusedLoopbackPort(), UnusedLoopbackPort(),
                                           UnusedLoopbackPort()};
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
  // Each region's bucket has every copy in its region.
  const JetStreamClient js(regions_.server("B", 0).url());
  for (const std::string& region : regions_.regions()) {
    const Names holders = Holders(js, "ZeroConfig-Registry-" + region);
    EXPECT_EQ(holders.size(), 3u) << region;
    for (const std::string& holder : holders) EXPECT_EQ(holder.substr(0, 2), region + "-");
  }
  // Queries are answered in the asker's region, from its instance's copy.
  const int answered_in_a = QueriesAnswered("A");
  const int answered_in_b = QueriesAnswered("B");
  const int answered_in_c = QueriesAnswered("C");
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Listed(client("B")), Names{"a1"});
  EXPECT_EQ(QueriesAnswered("B"), answered_in_b + 20);
  EXPECT_EQ(QueriesAnswered("A"), answered_in_a);
  EXPECT_EQ(QueriesAnswered("C"), answered_in_c);
  // The same name in two regions is two nodes, one each, not a take-over:
  // a region lists its own first, the others in the order of --regions (B:
  // B, A, C). When A's goes, B's watch follows to C's.
  ASSERT_EQ(Announce(regions_, "C", "twin", 7001), kAccepted);
  EXPECT_TRUE(recorder.WaitFor({WatchEvent::Added, "twin"}));
  ASSERT_EQ(Announce(regions_, "A", "twin", 7000), kAccepted);
  EXPECT_TRUE(recorder.WaitFor({WatchEvent::Changed, "twin"}));
  EXPECT_EQ(Listed(client("B"), true), (Names{"a1:7000", "twin:7000"}));
  EXPECT_EQ(Listed(client("C"), true), (Names{"a1:7000", "twin:7001"}));
  // The metrics count the nodes as they are listed: twin once.
  EXPECT_EQ(OnlineNodesMetric("B"), "2");
  const std::size_t before_withdrawal = recorder.size();
  ASSERT_EQ(Withdraw(regions_, "A", "twin"), kAccepted);
  EXPECT_TRUE(recorder.WaitFor({WatchEvent::Changed, "twin"}, before_withdrawal));
  EXPECT_EQ(Listed(client("B"), true), (Names{"a1:7000", "twin:7001"}));
  EXPECT_EQ(recorder.Count(WatchEvent::Removed), 0u);
}

TEST_F(RegionalRegistryTest,
       CutRegionGoesOnWithItsOwnAndEveryRegionListsEveryNodeOnceAfterTheHeal) {
  StartEveryRegion();
  ASSERT_EQ(Announce(regions_, "A", "a1"), kAccepted);
  ASSERT_EQ(Announce(regions_, "C", "c1"), kAccepted);
  ASSERT_TRUE(EveryRegionLists({"a1", "c1"}, 5s));

  regions_.Cut("C");
  // Once C has seen the cut it holds a minority of the meta group and makes
  // no stream.
  const JetStreamClient in_c(regions_.server("C", 0).url());
  ASSERT_TRUE(Eventually(
      [&] { return CreateBucket(in_c, "Cut", "C", Placement::kCluster) != NATS_OK; }, 20s));
  // Each side takes announcements and answers for its own nodes; the other
  // side's stay as they were last seen.
  ASSERT_EQ(Announce(regions_, "C", "c2"), kAccepted);
  ASSERT_EQ(Announce(regions_, "A", "a2"), kAccepted);
  EXPECT_EQ(Listed(client("C")), (Names{"a1", "c1", "c2"}));
  for (const std::string region : {"A", "B"}) {
    EXPECT_TRUE(Eventually(
        [&] {
          return Listed(client(region)) == Names{"a1", "a2", "c1"};
        },
        5s))
        << region;
  }

  const auto healing = std::chrono::steady_clock::now();
  regions_.Heal("C");
  EXPECT_TRUE(EveryRegionLists({"a1", "a2", "c1", "c2"}, kHealLimit));
  RecordMsSince("listed_everywhere_after_heal_ms", healing);
}

TEST_F(RegionalRegistryTest, StartsWhileAnotherRegionIsCutOffAndFollowsItOnceItIsBack) {
  StartEveryRegion();
  ASSERT_EQ(Announce(regions_, "C", "c1"), kAccepted);
  ASSERT_TRUE(EveryRegionLists({"c1"}, 5s));

  regions_.Cut("C");
  const JetStreamClient in_c(regions_.server("C", 0).url());
  ASSERT_TRUE(Eventually(
      [&] { return CreateBucket(in_c, "Cut", "C", Placement::kCluster) != NATS_OK; }, 20s));
  // A's new instance cannot open C's bucket: it serves its own region and
  // B's meanwhile, and a watch of it syncs.
  RestartRegion("A");
  EXPECT_TRUE(services_[0]->WaitForStderr("cannot open the bucket ZeroConfig-Registry-C"))
      << services_[0]->Stderr();
  ASSERT_EQ(Announce(regions_, "A", "a1"), kAccepted);
  ASSERT_EQ(Announce(regions_, "B", "b1"), kAccepted);
  ASSERT_EQ(Announce(regions_, "C", "c2"), kAccepted);
  EXPECT_TRUE(Eventually([&] { return Listed(client("A")) == Names{"a1", "b1"}; }, 5s));
  WatchRecorder recorder;
  const Watch watch(client("A"), kType, recorder.Handler());
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::InSync, ""}));

  // Once C is back, A takes up its bucket: the node announced there before
  // the cut and the one during it, in queries and the watch alike.
  const auto healing = std::chrono::steady_clock::now();
  regions_.Heal("C");
  EXPECT_TRUE(EveryRegionLists({"a1", "b1", "c1", "c2"}, kHealLimit))
      << Listings() << services_[0]->Stderr();
  RecordMsSince("listed_everywhere_after_heal_ms", healing);
  EXPECT_TRUE(recorder.WaitFor({WatchEvent::Added, "c1"}));
  EXPECT_TRUE(recorder.WaitFor({WatchEvent::Added, "c2"}));
  EXPECT_TRUE(services_[0]->WaitForStderr("following the bucket ZeroConfig-Registry-C now"));
}

// `urls` (a comma list), each with `user` and its password.
std::string AsUser(const std::string& urls, const std::string& user) {
  std::string with_user;
  std::size_t from = 0;
  for (std::size_t at = urls.find("nats://"); at != std::string::npos;
       at = urls.find("nats://", from)) {
    with_user += urls.substr(from, at + 7 - from) + user + ":" + user + "-secret@";
    from = at + 7;
  }
  return with_user + urls.substr(from);
}

// The users of examples/registry/announcers.conf on every server of the
// regions, their passwords "<user>-secret".
class RegionalPermissionsTest : public ::testing::Test {
 protected:
  static std::string ExampleUsers() {
    const std::pair<const char*, const char*> users[] = {{"APP", "app"},
                                                         {"ANNOUNCER", "announcer"},
                                                         {"SERVICE", "service"},
                                                         {"REGISTRY", "registry"},
                                                         {"MONITOR", "monitor"},
                                                         {"REGISTRY_A", "registry-a"},
                                                         {"REGISTRY_B", "registry-b"},
                                                         {"REGISTRY_C", "registry-c"}};
    for (const auto& [variable, user] : users) {
      setenv((std::string(variable) + "_PASSWORD").c_str(), (std::string(user) + "-secret").c_str(),
             1);
    }
    std::ifstream in(std::string(ZEROCONFIG_EXAMPLES_DIR) + "/registry/announcers.conf");
    const std::string example{std::istreambuf_iterator<char>(in), {}};
    return example.substr(example.find("authorization {"));
  }

  Supercluster regions_{{"A", "B", "C"}, ExampleUsers()};
};

// Each region's instance writes its own bucket and follows the others'
// through its region's registry user, which may write no other region's.
TEST_F(RegionalPermissionsTest, ARegionsRegistryUserWritesItsBucketAndFollowsTheOthers) {
  std::vector<std::unique_ptr<ToolProcess>> services;
  for (const std::string region : {"A", "B"}) {
    std::string user = "registry-" + region;
    user.back() = static_cast<char>(std::tolower(user.back()));
    services.push_back(
        StartRegion(regions_, region, UnusedLoopbackPort(),
                    Names{"ORVA_BUS_URL=" + AsUser(regions_.urls(region), "service"),
                          "ORVA_REGISTRY_BUS_URL=" + AsUser(regions_.urls(region), user)}));
  }
  for (const std::string region : {"A", "B"}) {
    const nlohmann::json announcement = {{"ServiceType", kType},
                                         {"ServiceName", "in-" + region},
                                         {"HostName", "h.example"},
                                         {"TCPPort", 7000},
                                         {"TTL", 600}};
    EXPECT_EQ(BusRequest(AsUser(regions_.server(region, 1).url(), "announcer"),
                         ORVA::ZeroConfig::kAnnounceSubject, announcement.dump(), 5000,
                         "_INBOX.announcer"),
              kAccepted)
        << services.back()->Stderr();
  }
  ClientOptions options;
  options.Urls = AsUser(regions_.urls("A"), "app");
  options.InboxPrefix = "_INBOX.app";
  options.Timeout = 2000ms;
  Client client(options);
  EXPECT_TRUE(Eventually([&] { return Listed(client) == Names{"in-A", "in-B"}; }, 10s));
  // Neither B's keys nor a stream of B's name for A's registry user.
  const std::string registry_a = AsUser(regions_.server("A", 1).url(), "registry-a");
  for (const std::string subject :
       {"$KV.ZeroConfig-Registry-B.x", "$JS.API.STREAM.CREATE.KV_ZeroConfig-Registry-B",
        "$JS.API.STREAM.DELETE.KV_ZeroConfig-Registry-B"}) {
    EXPECT_EQ(BusRequest(registry_a, subject, "{}", 1000, "_INBOX_ZeroConfig_Registry"), "")
        << subject;
  }
  for (const auto& service : services)
    EXPECT_THAT(service->Stderr(), ::testing::Not(::testing::HasSubstr("Permissions Violation")))
        << service->Stderr();
}

// A region names a cluster and a bucket, whose name is part of the bucket's
// subjects: a name that could reach into a subject is refused.
TEST(RegionOptionsTest, RefusesRegionNamesThatAreNotPlain) {
  const std::vector<Names> refused = {
      {"--registry", "--region", "A.B"},
      {"--registry", "--region", "A*"},
      {"--registry", "--region", "A>"},
      {"--registry", "--region", ""},
      {"--registry", "--region", std::string(33, 'A')},
      {"--registry", "--region", "A", "--regions", "B,C.D"},
      {"--registry", "--regions", "A,B"},
      {"--region", "A"},
  };
  for (const Names& arguments : refused) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ToolProcess::Result result = ToolProcess::Run(ZEROCONFIG_SERVICE_PATH, arguments,
                                                        Names{"ORVA_BUS_URL=nats://127.0.0.1:1"});
    EXPECT_EQ(result.status, 2) << result.err;
  }
}

}  // namespace
}  // namespace zeroconfig::testing
