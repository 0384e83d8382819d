// A watch through a cluster of three routed nats-servers with JetStream, the
// registry's bucket in three copies and an instance of the service on two of
// the servers: servers killed while nodes are announced and withdrawn. After
// each kill the watcher's set equals a query's answer, and each change made
// meanwhile was told once.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "protocol/BusProtocol.h"
#include "servicebus/Client.h"
#include "support/Eventually.h"
#include "support/JetStreamCluster.h"
#include "support/NodeMatchers.h"
#include "support/ScopedBusUrl.h"
#include "support/ToolProcess.h"
#include "support/WatchRecorder.h"
#include "zeroconfig/Watch.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;
using ORVA::ZeroConfig::Watch;
using ORVA::ZeroConfig::ZeroConfig;

constexpr char kType[] = "orva,Silbo";
constexpr char kOwner[] = "0123456789abcdef0123456789abcdef";
// Nodes announced before a kill and after it, per step.
constexpr int kBeforeKill = 5;
constexpr int kAfterKill = 5;

// Sends `request` through `url` until the service takes it: while the
// cluster chooses a new leader the bucket takes no write, and an answer
// may be lost with the server that carried it. Announcing and withdrawing
// the same node again changes nothing.
bool Taken(const std::string& url, const char* subject, const nlohmann::json& request) {
  return Eventually(
      [&] {
        const std::string answer = BusRequest(url, subject, request.dump(), 2000);
        return !answer.empty() && nlohmann::json::parse(answer).value("Accepted", false);
      },
      60s);
}

// "<step><part><i>", a node's name.
std::string Named(const std::string& step, const char* part, int i) {
  return std::string(step).append(part).append(std::to_string(i));
}

// Whether `server`'s JetStream is current with its cluster (its /healthz).
bool Healthy(const NatsServer& server) {
  try {
    return nlohmann::json::parse(server.Monitor("/healthz")).value("status", "") == "ok";
  } catch (const std::exception&) {
    return false;
  }
}

// Every event, in full (gtest shortens a long list).
std::string Told(const WatchRecorder& recorder) {
  std::string text;
  for (const Seen& seen : recorder.Events()) {
    text.append(NameOf(seen.event)).append("(").append(seen.name).append(") ");
  }
  return text;
}

class WatchClusterTest : public ::testing::Test {
 protected:
  WatchClusterTest() { ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = 2000; }
  ~WatchClusterTest() override { ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = saved_; }

  void SetUp() override {
    servers_ = StartJetStreamCluster(3);
    ASSERT_EQ(servers_.size(), 3u);
    // An instance on the first two servers, each able to reach the others
    // when its own goes; the first creates the bucket in three copies.
    for (std::size_t i = 0; i < 2; ++i) {
      std::string urls = servers_[i]->url();
      for (std::size_t j = 0; j < servers_.size(); ++j) {
        if (j != i) urls.append(",").append(servers_[j]->url());
      }
      services_.push_back(std::make_unique<ToolProcess>(
          ZEROCONFIG_SERVICE_PATH,
          std::vector<std::string>{"--bus", urls, "--registry", "--replicas", "3"}));
      ASSERT_TRUE(services_.back()->WaitForStderr("serving ZeroConfig.Announce", 30000))
          << services_.back()->Stderr();
    }
  }

  void Announce(const std::string& name) {
    const nlohmann::json announcement = {
        {"ServiceType", kType}, {"ServiceName", name}, {"HostName", "h.example"},
        {"TCPPort", 7000},      {"TTL", 600},          {"Owner", kOwner}};
    ASSERT_TRUE(Taken(writer(), ORVA::ZeroConfig::kAnnounceSubject, announcement)) << name;
    announced_.push_back(name);
    listed_.insert(name);
  }

  void Withdraw(const std::string& name) {
    const nlohmann::json withdrawal = {
        {"ServiceType", kType}, {"ServiceName", name}, {"Owner", kOwner}};
    ASSERT_TRUE(Taken(writer(), ORVA::ZeroConfig::kWithdrawSubject, withdrawal)) << name;
    withdrawn_.push_back(name);
    listed_.erase(name);
  }

  // Announces kBeforeKill nodes, kills server `doomed` by its pid, then
  // announces kAfterKill more and withdraws the nodes of the step before.
  void ChangeAcrossAKill(std::size_t doomed, const std::string& step) {
    const std::vector<std::string> earlier(announced_.end() - (kBeforeKill + kAfterKill),
                                           announced_.end());
    for (int i = 0; i < kBeforeKill; ++i) Announce(Named(step, "-a", i));
    kill(servers_[doomed]->server().pid(), SIGKILL);
    servers_[doomed]->server().Stop();
    for (int i = 0; i < kAfterKill; ++i) Announce(Named(step, "-b", i));
    for (const std::string& name : earlier) Withdraw(name);
  }

  // The names a query lists, in their order.
  static std::vector<std::string> QueriedNames() {
    std::vector<ServiceNode> nodes;
    ZeroConfig::Query(kType, nodes);
    std::vector<std::string> names;
    for (const ServiceNode& node : ByName(nodes)) names.push_back(node.ServiceName);
    return names;
  }

  // Waits until a query lists every node announced and not withdrawn, and
  // the watcher holds those nodes as a query answers them. Either instance
  // may answer a query, and one whose copy of the bucket is behind answers
  // with that copy: the watcher must hold the whole set, not only match.
  void ExpectWatcherMatchesAQuery(const WatchRecorder& recorder, const std::string& step) const {
    const std::vector<std::string> expected(listed_.begin(), listed_.end());
    EXPECT_TRUE(Eventually([&] { return QueriedNames() == expected; }, 30s))
        << step << ": " << ::testing::PrintToString(QueriedNames());
    EXPECT_TRUE(Eventually(
        [&] {
          std::vector<ServiceNode> queried;
          ZeroConfig::Query(kType, queried);
          const std::vector<ServiceNode> held = recorder.Nodes();
          std::vector<std::string> names;
          for (const ServiceNode& node : held) names.push_back(node.ServiceName);
          return names == expected && held == ByName(queried);
        },
        30s))
        << step << ": " << Told(recorder);
  }

  // Each node announced was Added once, each withdrawn one then Removed
  // once, and nothing else was told of any node.
  void ExpectEachChangeToldOnce(const WatchRecorder& recorder) const {
    std::map<std::string, std::string> by_node;
    for (const Seen& seen : recorder.Events()) {
      if (seen.event != WatchEvent::InSync && seen.event != WatchEvent::LostSync) {
        by_node[seen.name].append(NameOf(seen.event)).append(" ");
      }
    }
    std::map<std::string, std::string> expected;
    for (const std::string& name : announced_) expected[name] = "Added ";
    for (const std::string& name : withdrawn_) expected[name].append("Removed ");
    for (const auto& [name, events] : expected) {
      EXPECT_EQ(by_node[name], events) << name << " in " << Told(recorder);
    }
    EXPECT_EQ(by_node.size(), expected.size()) << Told(recorder);
  }

  // Where the changes go in: the server that every step leaves up.
  std::string writer() const { return servers_[2]->url(); }

  const int saved_ = ORVA::ServiceBus::Controller::Client::gDefMSTimeOut;
  std::vector<std::unique_ptr<JetStreamServer>> servers_;
  std::vector<std::unique_ptr<ToolProcess>> services_;
  std::vector<std::string> announced_;
  std::vector<std::string> withdrawn_;
  std::set<std::string> listed_;
};

TEST_F(WatchClusterTest, ServersKilledWhileNodesChangeLoseNoChangeAndTellNoneTwice) {
  // The watcher dials the first server, and the third once the first has gone.
  const ScopedBusUrl bus(servers_[0]->url() + "," + servers_[2]->url());
  WatchRecorder recorder;
  const Watch watch(kType, recorder.Handler());
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::InSync, ""}, 0, 30s))
      << ::testing::PrintToString(recorder.Events());
  for (int i = 0; i < kBeforeKill + kAfterKill; ++i) Announce(Named("start", "-", i));
  ExpectWatcherMatchesAQuery(recorder, "before any kill");

  // The second instance's server, not the watcher's; either instance may be
  // the one the watch follows.
  ChangeAcrossAKill(1, "second");
  ExpectWatcherMatchesAQuery(recorder, "second server killed");
  // Back, and current with the cluster before the next one goes: a
  // cluster of three rides out one server lost, not two.
  servers_[1]->server().Restart();
  ASSERT_TRUE(Eventually([&] { return Healthy(servers_[1]->server()); }, 60s));

  // The watcher's own server, and the first instance's.
  ChangeAcrossAKill(0, "first");
  ExpectWatcherMatchesAQuery(recorder, "first server killed");
  ExpectEachChangeToldOnce(recorder);
  if (HasFailure()) {
    ADD_FAILURE() << "the instances' logs:\n" << services_[0]->Stderr() << services_[1]->Stderr();
  }
}

}  // namespace
}  // namespace zeroconfig::testing
