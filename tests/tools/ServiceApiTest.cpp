// The service on NATS's service discovery, asked by a client that this
// project did not write: the nats npm package's service client, run by node.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "protocol/BusProtocol.h"
#include "support/Eventually.h"
#include "support/JetStreamServer.h"
#include "support/NatsServer.h"
#include "support/ScopedBusUrl.h"
#include "support/ServiceTexts.h"
#include "support/TempDirectory.h"
#include "support/ToolProcess.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;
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
  BusRequest(bus_.url(), ORVA::ZeroConfig::kQuerySubject, "not json");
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

// The statistics of endpoint `name` in one instance's stats document.
nlohmann::json EndpointOf(const std::string& stats, const std::string& name) {
  const nlohmann::json document = nlohmann::json::parse(stats);
  for (const nlohmann::json& endpoint : document.at("endpoints")) {
    if (endpoint.at("name") == name) return endpoint;
  }
  return nlohmann::json::object();
}

// An announcement and a withdrawal are stored on a write lane and answered
// from there, a watch's sync on the sync lane once the registry has caught
// up with its bucket: each counts, with its time, once its answer is sent,
// not when its handler handed it on. The bucket lives on a server of its
// own, held still (SIGSTOP) meanwhile, so each request waits for it.
TEST(ServiceApiWriteTimesTest, ARequestHandedOnCountsOnceAnsweredWithTheTimeItWaited) {
  NatsServer bus;
  JetStreamServer bucket_bus;
  ToolProcess service(ZEROCONFIG_SERVICE_PATH,
                      {"--bus", bus.url(), "--registry", "--registry-bus", bucket_bus.url()});
  ASSERT_TRUE(service.WaitForStderr("answering the NATS service API")) << service.Stderr();
  natsConnection* raw = nullptr;
  ASSERT_EQ(natsConnection_ConnectTo(&raw, bus.url().c_str()), NATS_OK);
  const std::unique_ptr<natsConnection, decltype(&natsConnection_Destroy)> connection(
      raw, &natsConnection_Destroy);
  const std::string node = R"("ServiceType":"orva,Kelvo","ServiceName":"held")";
  struct Write {
    const char* endpoint;
    const char* subject;
    std::string request;
    const char* answered;  // a member of the answer that is neither missing nor false
  };
  const Write writes[] = {
      {"announce", ORVA::ZeroConfig::kAnnounceSubject,
       "{" + node + R"(,"HostName":"h.example","TCPPort":7000,"TTL":600})", "Accepted"},
      {"withdraw", ORVA::ZeroConfig::kWithdrawSubject, "{" + node + "}", "Accepted"},
      {"watch-sync", ORVA::ZeroConfig::kWatchSyncSubject, R"({"ServiceType":"orva,Kelvo"})",
       "Instance"},
  };
  constexpr auto kHeld = 200ms;
  for (const Write& write : writes) {
    SCOPED_TRACE(write.endpoint);
    natsSubscription* raw_answers = nullptr;
    char inbox[64] = {};
    snprintf(inbox, sizeof inbox, "%s%s", ORVA::ZeroConfig::kInboxStart, write.endpoint);
    ASSERT_EQ(natsConnection_SubscribeSync(&raw_answers, connection.get(), inbox), NATS_OK);
    const std::unique_ptr<natsSubscription, decltype(&natsSubscription_Destroy)> answers(
        raw_answers, &natsSubscription_Destroy);
    // Stopped before the request goes, so that the bucket takes none of it
    // before it is let go.
    bucket_bus.server().Pause();
    ASSERT_EQ(natsConnection_PublishRequestString(connection.get(), write.subject, inbox,
                                                  write.request.c_str()),
              NATS_OK);
    // Asked after the write on the same connection, so handled after it.
    natsMsg* raw_stats = nullptr;
    const natsStatus asked = natsConnection_RequestString(
        &raw_stats, connection.get(),
        (std::string(ORVA::ZeroConfig::kServiceApiPrefix) + "STATS.ZeroConfig").c_str(), "", 5000);
    std::this_thread::sleep_for(kHeld);
    bucket_bus.server().Resume();
    ASSERT_EQ(asked, NATS_OK);
    const std::string waiting(natsMsg_GetData(raw_stats),
                              static_cast<std::size_t>(natsMsg_GetDataLength(raw_stats)));
    natsMsg_Destroy(raw_stats);
    EXPECT_EQ(EndpointOf(waiting, write.endpoint).value("num_requests", -1), 0) << waiting;

    natsMsg* answer = nullptr;
    ASSERT_EQ(natsSubscription_NextMsg(&answer, answers.get(), 10000), NATS_OK);
    EXPECT_NE(
        nlohmann::json::parse(natsMsg_GetData(answer)).value(write.answered, nlohmann::json(false)),
        false)
        << natsMsg_GetData(answer);
    natsMsg_Destroy(answer);
    nlohmann::json done;
    EXPECT_TRUE(Eventually(
        [&] {
          done = EndpointOf(
              BusRequest(bus.url(),
                         std::string(ORVA::ZeroConfig::kServiceApiPrefix) + "STATS.ZeroConfig", ""),
              write.endpoint);
          return done.value("num_requests", 0) == 1;
        },
        10s))
        << done.dump();
    EXPECT_GE(done.value("processing_time", 0L),
              std::chrono::duration_cast<std::chrono::nanoseconds>(kHeld).count());
  }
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
