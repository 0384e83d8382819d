// The process's one announcer at scale: 10,000 Announcement objects on one
// thread and one bus connection, against the reference service with
// --registry. It loads the machine for half a minute, so CTest runs it on
// its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "servicebus/Client.h"
#include "support/Eventually.h"
#include "support/FakeServers.h"
#include "support/JetStreamServer.h"
#include "support/ProcessUsage.h"
#include "support/Responder.h"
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
using Clock = std::chrono::steady_clock;

constexpr char kType[] = "orva,Silbo";
// Many nodes are spread over this many types, so that each answer stays
// well within the bus's largest message.
constexpr std::size_t kTypes = 20;

std::string TypeOf(std::size_t index) {
  return std::string(kType).append(".").append(std::to_string(index % kTypes));
}

ServiceNode NodeNamed(const std::string& name, const std::string& type) {
  ServiceNode node;
  node.ServiceType = type;
  node.ServiceName = name;
  node.HostName = "gateway.example";
  node.TCPPort = 7700;
  return node;
}

// The nodes of every type the announcements use.
std::vector<ServiceNode> QueryNodes() {
  std::vector<ServiceNode> all;
  for (std::size_t type = 0; type < kTypes; ++type) {
    std::vector<ServiceNode> nodes;
    ZeroConfig::Query(TypeOf(type), nodes);
    all.insert(all.end(), nodes.begin(), nodes.end());
  }
  return all;
}

std::size_t OnlineCount(const std::vector<ServiceNode>& nodes) {
  return static_cast<std::size_t>(
      std::count_if(nodes.begin(), nodes.end(), [](const ServiceNode& n) { return n.IsOnline; }));
}

// The connections open on `server` under the library's identity, which
// begins their names.
std::size_t LibraryConnections(const NatsServer& server) {
  const std::vector<std::string> names = server.ConnectionNames();
  return static_cast<std::size_t>(
      std::count_if(names.begin(), names.end(),
                    [](const std::string& n) { return n.rfind("ZC.Client", 0) == 0; }));
}

// Adds announcements until `announcements` holds `count`, and waits until
// every one of them has been taken.
void AnnounceUpTo(std::vector<Announcement>& announcements, std::size_t count,
                  std::chrono::seconds ttl) {
  while (announcements.size() < count) {
    const std::size_t index = announcements.size();
    announcements.emplace_back(
        NodeNamed(std::string("silbo-").append(std::to_string(index)), TypeOf(index)), ttl);
  }
  for (const Announcement& announcement : announcements) {
    ASSERT_EQ(announcement.WaitForAnswer(60s), Announcement::State::Announced)
        << announcement.reason();
  }
}

// In real time: the TTLs that pass are a real service's.
TEST(AnnouncerTest, TenThousandNodesShareOneThreadAndOneConnectionAndAllStayOnlineInRealTime) {
  constexpr std::size_t kFew = 100;
  constexpr std::size_t kMany = 10'000;
  // The announcer renews every node each third of its TTL: 3,000 renewals a
  // second, a few times fewer than the service takes announcements in.
  constexpr auto kTtl = 10s;
  JetStreamServer bus;
  ToolProcess service(ZEROCONFIG_SERVICE_PATH, {"--bus", bus.url(), "--registry"});
  ASSERT_TRUE(service.WaitForStderr("serving ZeroConfig.Announce")) << service.Stderr();
  const ScopedBusUrl url(bus.url());
  const ScopedTimeOut time_out(5000);

  std::vector<Announcement> announcements;
  announcements.reserve(kMany);
  AnnounceUpTo(announcements, kFew, kTtl);
  // A query shares the announcer's connection.
  ASSERT_EQ(OnlineCount(QueryNodes()), kFew);
  const std::size_t threads = ThreadCount();
  const long dialed = bus.server().TotalConnections();
  EXPECT_EQ(LibraryConnections(bus.server()), 1u);

  AnnounceUpTo(announcements, kMany, kTtl);
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_EQ(bus.server().TotalConnections(), dialed);
  EXPECT_EQ(LibraryConnections(bus.server()), 1u);

  // Online all along, for three TTLs, looked at twice a TTL. Each look says
  // where the test is, for a run watched live.
  constexpr int kLooks = 7;
  for (int look = 1; look <= kLooks; ++look) {
    const std::vector<ServiceNode> nodes = QueryNodes();
    ASSERT_EQ(nodes.size(), kMany) << service.Stderr();
    ASSERT_EQ(OnlineCount(nodes), kMany) << service.Stderr();
    std::cout << "all " << kMany << " nodes online at look " << look << " of " << kLooks
              << std::endl;
    if (look < kLooks) std::this_thread::sleep_for(kTtl / 2);
  }
  EXPECT_TRUE(std::all_of(announcements.begin(), announcements.end(), [](const Announcement& a) {
    return a.state() == Announcement::State::Announced;
  }));
  EXPECT_EQ(ThreadCount(), threads);

  // Destroyed one after another from one thread: each destructor returns
  // once its withdrawal is on its way, not answered.
  const auto destroying = Clock::now();
  announcements.clear();
  const auto destroyed = Clock::now() - destroying;
  EXPECT_LT(destroyed, 10s)
      << "destroying took "
      << std::chrono::duration_cast<std::chrono::milliseconds>(destroyed).count() << " ms";
  EXPECT_TRUE(Eventually([] { return QueryNodes().empty(); }, 60s))
      << QueryNodes().size() << " nodes still listed\n"
      << service.Stderr();
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_EQ(bus.server().TotalConnections(), dialed);
  EXPECT_EQ(LibraryConnections(bus.server()), 1u);
}

}  // namespace
}  // namespace zeroconfig::testing
