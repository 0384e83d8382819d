// IsLocal on a cluster: two routed servers, an instance of the service on
// each under a host name of its own, so that either may answer a query
// sent through either server. An announced node is local when it runs on
// the asker's machine, whichever instance answers; a query that does not
// say which host asks gets the answering instance's view.

#include <gtest/gtest.h>
#include <nats/nats.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "protocol/BusProtocol.h"
#include "support/JetStreamCluster.h"
#include "support/ScopedBusUrl.h"
#include "support/ScopedTimeOut.h"
#include "support/ToolProcess.h"
#include "zeroconfig/Announcement.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;
using ORVA::ZeroConfig::Announcement;
using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ZeroConfig;

constexpr char kType[] = "orva,Quam";
// The two instances' host names, which no test machine bears.
constexpr char kFirstHost[] = "zc-first-host.test";
constexpr char kSecondHost[] = "zc-second-host.test";

std::string ThisHost() {
  char name[256] = {};
  EXPECT_EQ(gethostname(name, sizeof name - 1), 0);
  return name;
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::unique_ptr<Announcement> Announce(const std::string& name, const std::string& host) {
  ServiceNode node;
  node.ServiceType = kType;
  node.ServiceName = name;
  node.HostName = host;
  node.TCPPort = 7000;
  auto announcement = std::make_unique<Announcement>(node, 60s);
  EXPECT_EQ(announcement->WaitForAnswer(10s), Announcement::State::Announced)
      << announcement->reason();
  return announcement;
}

// IsLocal of each kType node, by name, as the library asks through `url`.
std::map<std::string, bool> LocalMarks(const std::string& url) {
  const ScopedBusUrl bus(url);
  std::vector<ServiceNode> nodes;
  ZeroConfig::Query(kType, nodes);
  std::map<std::string, bool> marks;
  for (const ServiceNode& node : nodes) marks[node.ServiceName] = node.IsLocal;
  return marks;
}

// The same for a query sent with `headers` only, as a peer that sends no
// host would.
std::map<std::string, bool> LocalMarks(const std::string& url, const Headers& headers) {
  const std::string request = "{\r\n  \"ServiceType\" : \"" + std::string(kType) + "\"\r\n}";
  const std::string answer =
      BusRequest(url, ORVA::ZeroConfig::kQuerySubject, request, 5000, {}, headers);
  std::map<std::string, bool> marks;
  if (answer.empty()) return marks;
  const nlohmann::json document = nlohmann::json::parse(answer);
  for (const nlohmann::json& node : document["ZeroConfig"]["Node"]) {
    marks[node["ServiceName"].get<std::string>()] = node["IsLocal"].get<bool>();
  }
  return marks;
}

// The changes of kType the instances tell watchers of, heard on every
// server: each instance's on the server it is connected to at least.
class ToldChanges {
 public:
  explicit ToldChanges(const std::vector<std::unique_ptr<JetStreamServer>>& servers) {
    for (const auto& server : servers) {
      natsConnection* connection = nullptr;
      EXPECT_EQ(natsConnection_ConnectTo(&connection, server->url().c_str()), NATS_OK);
      connections_.emplace_back(connection, &natsConnection_Destroy);
      natsSubscription* subscription = nullptr;
      EXPECT_EQ(natsConnection_SubscribeSync(&subscription, connection,
                                             ORVA::ZeroConfig::WatchSubject(kType).c_str()),
                NATS_OK);
      subscriptions_.emplace_back(subscription, &natsSubscription_Destroy);
      EXPECT_EQ(natsConnection_Flush(connection), NATS_OK);
    }
  }

  // Waits until `instances` instances have told of the node `name`, which
  // then is in their copy of the registry; false when none is told for 10 s.
  bool WaitUntilToldBy(const std::string& name, std::size_t instances) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (tellers_[name].size() < instances) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      for (const auto& subscription : subscriptions_) {
        natsMsg* raw = nullptr;
        if (natsSubscription_NextMsg(&raw, subscription.get(), 50) != NATS_OK) continue;
        const std::unique_ptr<natsMsg, decltype(&natsMsg_Destroy)> message(raw, &natsMsg_Destroy);
        const nlohmann::json change = nlohmann::json::parse(std::string(
            natsMsg_GetData(raw), static_cast<std::size_t>(natsMsg_GetDataLength(raw))));
        for (const nlohmann::json& node : change["ZeroConfig"]["Node"]) {
          tellers_[node["ServiceName"].get<std::string>()].insert(
              change["Instance"].get<std::string>());
        }
      }
    }
    return true;
  }

 private:
  std::vector<std::unique_ptr<natsConnection, decltype(&natsConnection_Destroy)>> connections_;
  std::vector<std::unique_ptr<natsSubscription, decltype(&natsSubscription_Destroy)>>
      subscriptions_;
  std::map<std::string, std::set<std::string>> tellers_;
};

TEST(AskerHostTest, AnnouncedNodeIsLocalToTheAskersMachineWhicheverInstanceAnswers) {
  const ScopedTimeOut time_out(3000);
  const std::vector<std::unique_ptr<JetStreamServer>> servers = StartJetStreamCluster(2);
  ASSERT_EQ(servers.size(), 2u);
  std::vector<std::unique_ptr<ToolProcess>> services;
  for (const auto& [server, host] :
       {std::pair{servers[0].get(), kFirstHost}, std::pair{servers[1].get(), kSecondHost}}) {
    services.push_back(std::make_unique<ToolProcess>(
        ZEROCONFIG_SERVICE_PATH,
        std::vector<std::string>{"--bus", server->url(), "--registry", "--host-name", host}));
    ASSERT_TRUE(services.back()->WaitForStderr("serving ZeroConfig.Announce", 30000))
        << services.back()->Stderr();
  }
  ToldChanges told(servers);
  const ScopedBusUrl announce_through(servers[0]->url());
  // Host names compare without regard to case.
  const auto here = Announce("here", Upper(ThisHost()));
  const auto first = Announce("on-first", kFirstHost);
  // The instance that did not take an announcement holds it once its
  // watcher of the bucket has brought it.
  ASSERT_TRUE(told.WaitUntilToldBy("here", 2));
  ASSERT_TRUE(told.WaitUntilToldBy("on-first", 2));

  const std::map<std::string, bool> expected = {{"here", true}, {"on-first", false}};
  // Each instance answers about half of the queries through either server.
  for (const auto& server : servers) {
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(LocalMarks(server->url()), expected) << "through " << server->url();
    }
  }

  // With one instance left, a query without a host gets its view, and one
  // that names a host gets that host's.
  services[1]->Signal(SIGTERM);
  EXPECT_EQ(services[1]->Wait(), 0) << services[1]->Stderr();
  struct Case {
    Headers headers;
    std::map<std::string, bool> marks;
  };
  const Case cases[] = {
      {{}, {{"here", false}, {"on-first", true}}},
      {{{"Orva-Host", kSecondHost}}, {{"here", false}, {"on-first", false}}},
      {{{"Orva-Host", Upper(kFirstHost)}}, {{"here", false}, {"on-first", true}}},
      {{{"Orva-Host", ThisHost()}}, {{"here", true}, {"on-first", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? "no host" : c.headers.front().second);
    for (const auto& server : servers) EXPECT_EQ(LocalMarks(server->url(), c.headers), c.marks);
  }
}

}  // namespace
}  // namespace zeroconfig::testing
