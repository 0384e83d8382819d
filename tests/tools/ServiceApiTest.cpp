// The service on NATS's service discovery, asked by a client that this
// project did not write: the nats npm package's service client, run by node.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/JetStreamServer.h"
#include "support/NatsServer.h"
#include "support/ScopedBusUrl.h"
#include "support/ServiceTexts.h"
#include "support/TempDirectory.h"
#include "support/ToolProcess.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::testing {
namespace {

using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ZeroConfig;
using ::testing::UnorderedElementsAre;

class ServiceApiTest : public ::testing::Test {
 protected:
  std::unique_ptr<ToolProcess> StartService() {
    auto service = std::make_unique<ToolProcess>(
        ZEROCONFIG_SERVICE_PATH, std::vector<std::string>{"--bus", bus_.url(), nodes_});
    EXPECT_TRUE(service->WaitForStderr("answering the NATS service API")) << service->Stderr();
    return service;
  }

  // What the service client finds: {"ping": [...], "info": [...], "stats": [...]},
  // filtered by `filter` (a name, then an id) when given.
  nlohmann::json Discover(const std::vector<std::string>& filter = {}) const {
    std::vector<std::string> arguments = {ZEROCONFIG_SERVICE_API_CLIENT, bus_.url()};
    arguments.insert(arguments.end(), filter.begin(), filter.end());
    const ToolProcess::Result client = ToolProcess::Run(ZEROCONFIG_NODE_PATH, arguments);
    EXPECT_EQ(client.status, 0) << client.err;
    return client.status == 0 ? nlohmann::json::parse(client.out) : nlohmann::json::object();
  }

  void Query(int times) const {
    const ScopedBusUrl url(bus_.url());
    for (int i = 0; i < times; ++i) {
      std::vector<ServiceNode> found;
      ASSERT_EQ(ZeroConfig::Query("orva,Kelvo", found), 1);
    }
  }

  NatsServer bus_;
  TempDirectory files_;
  const std::string nodes_ = files_.Write("nodes.json", NodesFile("orva,Kelvo", {"a"}));
};

std::set<std::string> Ids(const nlohmann::json& answers) {
  std::set<std::string> ids;
  for (const nlohmann::json& answer : answers) ids.insert(answer.at("id").get<std::string>());
  return ids;
}

// The requests and errors of endpoint `name` over every instance's stats.
std::pair<long, long> Counts(const nlohmann::json& stats, const std::string& name) {
  std::pair<long, long> counts;
  for (const nlohmann::json& instance : stats) {
    for (const nlohmann::json& endpoint : instance.at("endpoints")) {
      if (endpoint.at("name") != name) continue;
      counts.first += endpoint.at("num_requests").get<long>();
      counts.second += endpoint.at("num_errors").get<long>();
    }
  }
  return counts;
}

TEST_F(ServiceApiTest, TwoInstancesAreListedWithTheirEndpoints) {
  const auto first = StartService();
  const auto second = StartService();
  const nlohmann::json found = Discover();

  ASSERT_EQ(found.at("ping").size(), 2u);
  EXPECT_EQ(Ids(found.at("ping")).size(), 2u);
  for (const char* kind : {"ping", "info", "stats"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(Ids(found.at(kind)), Ids(found.at("ping")));
    for (const nlohmann::json& instance : found.at(kind)) {
      EXPECT_EQ(instance.at("type"), std::string("io.nats.micro.v1.") + kind + "_response");
      EXPECT_EQ(instance.at("name"), "ZeroConfig");
      EXPECT_EQ(instance.at("version"), ZEROCONFIG_VERSION);
    }
  }
  for (const nlohmann::json& instance : found.at("info")) {
    EXPECT_FALSE(instance.at("description").get<std::string>().empty());
    std::vector<std::string> endpoints;
    for (const nlohmann::json& endpoint : instance.at("endpoints")) {
      EXPECT_EQ(endpoint.at("queue_group"), "ZeroConfig");
      endpoints.push_back(endpoint.at("name").get<std::string>() + " " +
                          endpoint.at("subject").get<std::string>());
    }
    EXPECT_THAT(endpoints,
                UnorderedElementsAre("query ZeroConfig.7094", "confirm ZeroConfig.5110",
                                     "types ZeroConfig.Types", "watch-sync ZeroConfig.Watch.Sync"));
  }
  for (const nlohmann::json& instance : found.at("stats")) {
    EXPECT_THAT(instance.at("started").get<std::string>(),
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z"));
  }

  // An instance asked by its id answers alone.
  const std::string id = *Ids(found.at("ping")).begin();
  const nlohmann::json one = Discover({"ZeroConfig", id});
  EXPECT_EQ(Ids(one.at("info")), std::set<std::string>{id});
}

TEST_F(ServiceApiTest, RequestCountsGrowWithTheQueriesAndErrorsAreCounted) {
  const auto first = StartService();
  const auto second = StartService();
  Query(10);
  EXPECT_EQ(Counts(Discover({"ZeroConfig"}).at("stats"), "query"), std::make_pair(10L, 0L));

  Query(5);
  // An unreadable query gets an empty answer, and counts as an error.
  BusRequest(bus_.url(), "ZeroConfig.7094", "not json");
  const nlohmann::json stats = Discover({"ZeroConfig"}).at("stats");
  EXPECT_EQ(Counts(stats, "query"), std::make_pair(16L, 1L));
  std::string last_error;
  for (const nlohmann::json& instance : stats) {
    for (const nlohmann::json& endpoint : instance.at("endpoints")) {
      if (endpoint.at("num_requests").get<long>() == 0) continue;
      EXPECT_GT(endpoint.at("processing_time").get<long>(), 0);
      EXPECT_EQ(
          endpoint.at("average_processing_time").get<long>(),
          endpoint.at("processing_time").get<long>() / endpoint.at("num_requests").get<long>());
      last_error += endpoint.at("last_error").get<std::string>();
    }
  }
  EXPECT_THAT(last_error, ::testing::HasSubstr("not valid JSON"));
}

TEST_F(ServiceApiTest, IdsStayDistinctAcrossARestart) {
  auto first = StartService();
  const auto second = StartService();
  const std::set<std::string> before = Ids(Discover().at("ping"));
  ASSERT_EQ(before.size(), 2u);

  first->Signal(SIGTERM);
  ASSERT_EQ(first->Wait(), 0) << first->Stderr();
  first = StartService();
  const std::set<std::string> after = Ids(Discover().at("ping"));
  ASSERT_EQ(after.size(), 2u);
  std::set<std::string> all = before;
  all.insert(after.begin(), after.end());
  EXPECT_EQ(all.size(), 3u);  // the kept instance's id, and two others
}

}  // namespace
}  // namespace zeroconfig::testing
