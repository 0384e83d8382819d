// The live registry on a cluster of three routed nats-servers with
// JetStream, its bucket kept in three copies: one server killed, the others
// go on taking announcements and answering queries, and nothing announced
// is lost; with two of them down, a withdrawal is refused as one to try
// again.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "protocol/BusProtocol.h"
#include "servicebus/Client.h"
#include "support/Eventually.h"
#include "support/JetStreamCluster.h"
#include "support/ScopedBusUrl.h"
#include "support/ToolProcess.h"
#include "zeroconfig/Announcement.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;
using ORVA::ZeroConfig::Announcement;
using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ZeroConfig;

constexpr char kType[] = "orva,Silbo";
constexpr int kAnnounced = 20;

nlohmann::json AnnouncementOf(const std::string& name) {
  return {{"ServiceType", kType},
          {"ServiceName", name},
          {"HostName", "h.example"},
          {"TCPPort", 7000},
          {"TTL", 600}};
}

// The names and online marks of the kType nodes, asked through `url`.
std::vector<std::string> Online(const std::string& url) {
  const ScopedBusUrl bus(url);
  std::vector<ServiceNode> nodes;
  ZeroConfig::Query(kType, nodes);
  std::vector<std::string> names;
  for (const ServiceNode& node : nodes) {
    if (node.IsOnline) names.push_back(node.ServiceName);
  }
  return names;
}

TEST(RegistryClusterTest, OneServerKilledLosesNothing) {
  const int saved = ORVA::ServiceBus::Controller::Client::gDefMSTimeOut;
  ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = 2000;
  const std::vector<std::unique_ptr<JetStreamServer>> servers = StartJetStreamCluster(3);
  ASSERT_EQ(servers.size(), 3u);
  // One instance on each of the first two servers; the first creates the
  // bucket in three copies once the cluster has chosen its leader.
  std::vector<std::unique_ptr<ToolProcess>> services;
  for (std::size_t i = 0; i < 2; ++i) {
    services.push_back(std::make_unique<ToolProcess>(
        ZEROCONFIG_SERVICE_PATH,
        std::vector<std::string>{"--bus", servers[i]->url(), "--registry", "--replicas", "3"}));
    ASSERT_TRUE(services.back()->WaitForStderr("serving ZeroConfig.Announce", 30000))
        << services.back()->Stderr();
  }

  const std::string doomed = servers[2]->url();
  std::vector<std::string> expected;
  for (int i = 0; i < kAnnounced; ++i) {
    const std::string name = std::string("n").append(std::to_string(100 + i));
    const std::string answer =
        BusRequest(doomed, ORVA::ZeroConfig::kAnnounceSubject, AnnouncementOf(name).dump());
    ASSERT_EQ(answer, R"({"Accepted":true})") << name;
    expected.push_back(name);
  }
  // A live announcement that dials the doomed server first.
  const ScopedBusUrl through(doomed + "," + servers[0]->url());
  ServiceNode node;
  node.ServiceType = kType;
  node.ServiceName = "live";
  const Announcement live(node, 3s);
  ASSERT_EQ(live.WaitForAnswer(5s), Announcement::State::Announced) << live.reason();
  expected.insert(expected.begin(), "live");  // answers come in the order of the names
  // Either instance may answer; the one that did not write a node learns of
  // it through its watch of the bucket, a moment later.
  EXPECT_TRUE(Eventually([&] { return Online(servers[0]->url()) == expected; }, 5s));

  kill(servers[2]->server().pid(), SIGKILL);
  servers[2]->server().Stop();
  // The announcement renews through the next server once the two left have
  // taken over the bucket (a moment, while they choose a new leader).
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(Eventually([&] { return live.state() == Announcement::State::Announced; }, 20s))
      << live.reason();
  EXPECT_TRUE(Eventually(
      [&] {
        return BusRequest(servers[1]->url(), ORVA::ZeroConfig::kAnnounceSubject,
                          AnnouncementOf("after").dump()) == R"({"Accepted":true})";
      },
      20s))
      << services[0]->Stderr() << services[1]->Stderr();
  expected.insert(expected.begin(), "after");
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(Eventually([&] { return Online(servers[i]->url()) == expected; }, 5s))
        << "through server " << i;
  }
  // A new instance reads the whole registry from the remaining copies.
  ToolProcess late(ZEROCONFIG_SERVICE_PATH, {"--bus", servers[1]->url(), "--registry"});
  ASSERT_TRUE(late.WaitForStderr(
      "with the registry of " + std::to_string(kAnnounced + 2) + " nodes", 30000))
      << late.Stderr();
  // Stopped before the next server goes: an instance that loses its server
  // while it still starts stops, and a request it took would go unanswered.
  late.Signal(SIGTERM);
  EXPECT_EQ(late.Wait(), 0) << late.Stderr();

  // With the majority of the cluster down the bucket takes no write: a
  // withdrawal is refused for the moment only, to be tried again.
  kill(servers[1]->server().pid(), SIGKILL);
  servers[1]->server().Stop();
  const nlohmann::json withdrawal = {{"ServiceType", kType}, {"ServiceName", expected.back()}};
  const std::string answer =
      BusRequest(servers[0]->url(), ORVA::ZeroConfig::kWithdrawSubject, withdrawal.dump(), 30000);
  ASSERT_FALSE(answer.empty()) << services[0]->Stderr() << services[1]->Stderr();
  const nlohmann::json verdict = nlohmann::json::parse(answer);
  EXPECT_EQ(verdict["Accepted"], false) << answer;
  EXPECT_EQ(verdict.value("Retry", false), true) << answer;
  ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = saved;
}

}  // namespace
}  // namespace zeroconfig::testing
