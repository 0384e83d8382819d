// The library, the reference service and the command-line tool over a bus of
// several nats-servers joined by routes, through endpoint lists and logins:
// what applications on many machines rely on. Every server listens on a free
// loopback port of its own.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "RouteInterest.h"
#include "protocol/BusProtocol.h"
#include "servicebus/Client.h"
#include "support/Eventually.h"
#include "support/NatsServer.h"
#include "support/ScopedBusUrl.h"
#include "support/ServiceTexts.h"
#include "support/TempDirectory.h"
#include "support/ToolProcess.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::testing {
namespace {

using ORVA::ServiceBus::Controller::Client;
using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ZeroConfig;
using Names = std::vector<std::string>;

using ORVA::ZeroConfig::kConfirmSubject;
using ORVA::ZeroConfig::kQuerySubject;
constexpr char kKelvo[] = "orva,Kelvo";
constexpr char kQueryLogged[] = "query from ZC.Client for \"orva,Kelvo\": ";
// Loopback answers within milliseconds; a short time-out keeps a lost
// message from stalling a test.
constexpr int kTimeOutMs = 2000;

// The configuration of one server of a loopback cluster, routed to the
// servers whose route ports are `peers`.
std::string ClusterConfig(const std::vector<int>& peers) {
  std::string routes;
  for (const int port : peers) {
    if (!routes.empty()) routes += ", ";
    routes += "nats-route://127.0.0.1:" + std::to_string(port);
  }
  return "cluster {\n  name: zeroconfig-test\n  listen: 127.0.0.1:-1\n  routes: [" + routes +
         "]\n}";
}

// Servers joined by routes: each is routed to every server started before
// it, and opens a monitoring port, so that a test can wait for interest to
// travel (RoutesWithInterest).
class Cluster {
 public:
  explicit Cluster(std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      std::vector<int> peers;
      for (const auto& server : servers_) peers.push_back(server->cluster_port());
      servers_.push_back(
          std::make_unique<NatsServer>(std::vector<std::string>{"-m", "-1"}, ClusterConfig(peers)));
    }
  }

  const NatsServer& operator[](std::size_t i) const { return *servers_.at(i); }

 private:
  std::vector<std::unique_ptr<NatsServer>> servers_;
};

// The reference service on the bus at `bus_url`, serving the nodes file
// `nodes_path`, once it serves. The URL travels in the environment, as
// applications give it, since it may hold a password.
std::unique_ptr<ToolProcess> StartService(const std::string& bus_url,
                                          const std::string& nodes_path) {
  auto service = std::make_unique<ToolProcess>(ZEROCONFIG_SERVICE_PATH, Names{nodes_path},
                                               Names{"ORVA_BUS_URL=" + bus_url});
  EXPECT_TRUE(service->WaitForStderr("serving ZeroConfig.7094"));
  return service;
}

// The names of the Kelvo nodes that `operation` finds through the bus at
// `bus_url`.
using Operation = std::int32_t (*)(std::string_view, std::vector<ServiceNode>&);
Names NamesFound(const std::string& bus_url, Operation operation = &ZeroConfig::Query) {
  const ScopedBusUrl url(bus_url);
  std::vector<ServiceNode> found;
  operation(kKelvo, found);
  Names names;
  for (const ServiceNode& node : found) names.push_back(node.ServiceName);
  return names;
}

class AcrossMachinesTest : public ::testing::Test {
 protected:
  AcrossMachinesTest() { Client::gDefMSTimeOut = kTimeOutMs; }
  ~AcrossMachinesTest() override { Client::gDefMSTimeOut = saved_time_out_; }

  const int saved_time_out_ = Client::gDefMSTimeOut;
  TempDirectory files_;
};

TEST_F(AcrossMachinesTest, OperationsReachTheServiceThroughAnotherServer) {
  const Cluster cluster(2);
  const std::string nodes = files_.Write("nodes.json", R"([
    {"ServiceName": "here", "ServiceType": "orva,Kelvo", "DisplayText": "", "HostName": "ws-1",
     "IPAddress": "10.0.0.1", "TCPPort": 7400, "IsLocal": true, "IsOnline": true, "Message": null},
    {"ServiceName": "there", "ServiceType": "orva,Kelvo", "DisplayText": "", "HostName": "ws-2",
     "IPAddress": "10.0.0.2", "TCPPort": 7400, "IsLocal": false, "IsOnline": true, "Message": null}
  ])");
  const auto service = StartService(cluster[0].url(), nodes);
  // The confirm command is published without an answer: sent before its
  // interest has reached the second server, it would be lost unseen.
  ASSERT_TRUE(AwaitRoutesWithInterest(cluster[1], kQuerySubject, 1));
  ASSERT_TRUE(AwaitRoutesWithInterest(cluster[1], kConfirmSubject, 1));

  const std::string elsewhere = cluster[1].url();
  EXPECT_EQ(NamesFound(elsewhere), (Names{"here", "there"}));
  EXPECT_EQ(NamesFound(elsewhere, &ZeroConfig::QueryLocal), Names{"here"});
  EXPECT_EQ(NamesFound(elsewhere, &ZeroConfig::QueryRemote), Names{"there"});
  {
    const ScopedBusUrl url(elsewhere);
    ZeroConfig::Confirm();
  }
  ASSERT_TRUE(service->WaitForStderr("confirm #1 from ZC.Client")) << service->Stderr();
  // The log is in order, so the queries are in it by now.
  EXPECT_EQ(Occurrences(service->Stderr(), std::string(kQueryLogged) + "2 nodes"), 3u)
      << service->Stderr();
}

TEST_F(AcrossMachinesTest, QueueGroupAnswersEachQueryOnceAndOutlivesAnInstance) {
  // One instance on each of the first two servers; the applications on the
  // third, to which both instances are equally far.
  const Cluster cluster(3);
  const auto first =
      StartService(cluster[0].url(), files_.Write("first.json", NodesFile(kKelvo, {"first"})));
  const auto second =
      StartService(cluster[1].url(), files_.Write("second.json", NodesFile(kKelvo, {"second"})));
  const std::string applications = cluster[2].url();
  ASSERT_TRUE(AwaitRoutesWithInterest(cluster[2], kQuerySubject, 2));

  // Each answer names the instance that gave it.
  constexpr std::size_t kQueries = 40;
  std::size_t by_first = 0;
  std::size_t by_second = 0;
  for (std::size_t i = 0; i < kQueries; ++i) {
    const Names names = NamesFound(applications);
    if (names == Names{"first"}) ++by_first;
    if (names == Names{"second"}) ++by_second;
  }
  EXPECT_EQ(by_first + by_second, kQueries);
  // The group shares the load.
  EXPECT_GT(by_first, 0u);
  EXPECT_GT(by_second, 0u);

  // Each instance logged just the queries it answered: none reached both.
  // The log is written by a thread of its own, so the first one's may lag.
  const std::string logged = std::string(kQueryLogged) + "1 node";
  EXPECT_TRUE(Eventually([&] { return Occurrences(first->Stderr(), logged) >= by_first; },
                         std::chrono::seconds(10)));
  EXPECT_EQ(Occurrences(first->Stderr(), logged), by_first) << first->Stderr();

  // The first instance fails. Once the cluster has forgotten its
  // subscription, the second answers every query.
  first->Signal(SIGKILL);
  first->Wait();
  ASSERT_TRUE(AwaitRoutesWithInterest(cluster[2], kQuerySubject, 1));
  for (std::size_t i = 0; i < kQueries; ++i) {
    EXPECT_EQ(NamesFound(applications), Names{"second"}) << "query " << i << " after the failure";
  }

  second->Signal(SIGTERM);
  EXPECT_EQ(second->Wait(), 0) << second->Stderr();
  EXPECT_EQ(Occurrences(second->Stderr(), logged), by_second + kQueries) << second->Stderr();
}

// A refused login ends the call: the client dials only the endpoints it was
// given, never a server that the cluster announces to it.
TEST_F(AcrossMachinesTest, RefusedLoginNeverMovesOnToAnAnnouncedServer) {
  const NatsServer guarded(
      {"-m", "-1"}, "authorization { user: app, password: Pw-r1ght-7f3q }\n" + ClusterConfig({}));
  const NatsServer open({"-m", "-1"}, ClusterConfig({guarded.cluster_port()}));
  const auto service =
      StartService(open.url(), files_.Write("nodes.json", NodesFile(kKelvo, {"a"})));
  ASSERT_TRUE(AwaitRoutesWithInterest(guarded, kQuerySubject, 1));

  const std::string at_guarded = "@127.0.0.1:" + std::to_string(guarded.port());
  EXPECT_EQ(NamesFound("nats://app:Pw-r1ght-7f3q" + at_guarded), Names{"a"});
  EXPECT_EQ(NamesFound("nats://app:Pw-wr0ng-2k9x" + at_guarded), Names{});
}

TEST_F(AcrossMachinesTest, EndpointListGoesOnPastAClosedPort) {
  const NatsServer bus;
  const auto service =
      StartService(bus.url(), files_.Write("nodes.json", NodesFile(kKelvo, {"a"})));
  const std::string list =
      "nats://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + ", " + bus.url();
  // nats.c dials the endpoints of a list in a random order; with a client
  // per query, many of them meet the closed port first.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(NamesFound(list), Names{"a"}) << "query " << i;
}

// A server that requires a user and password, with the reference service
// logged in. The passwords are distinctive, so that any output holding one
// is found; failure messages show outputs with them masked.
class LoginTest : public AcrossMachinesTest {
 protected:
  static constexpr char kUser[] = "app";
  static constexpr char kPassword[] = "Pw-r1ght-7f3q";
  static constexpr char kWrongPassword[] = "Pw-wr0ng-2k9x";

  LoginTest()
      : bus_({"--user", kUser, "--pass", kPassword}),
        nodes_(files_.Write("nodes.json", NodesFile(kKelvo, {"a"}))),
        right_(UrlWith(kPassword)),
        wrong_(UrlWith(kWrongPassword)),
        service_(StartService(right_, nodes_)) {}

  std::string UrlWith(const char* password) const {
    return std::string("nats://") + kUser + ':' + password +
           "@127.0.0.1:" + std::to_string(bus_.port());
  }

  static std::string Masked(std::string text) {
    for (const std::string_view secret : {kPassword, kWrongPassword}) {
      for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret)) {
        text.replace(at, secret.size(), "<password>");
      }
    }
    return text;
  }

  static void ExpectNoPassword(const std::string& output, const char* what) {
    EXPECT_EQ(output.find(kPassword), std::string::npos) << what << ": " << Masked(output);
    EXPECT_EQ(output.find(kWrongPassword), std::string::npos) << what << ": " << Masked(output);
  }

  const NatsServer bus_;
  const std::string nodes_;
  const std::string right_;
  const std::string wrong_;
  const std::unique_ptr<ToolProcess> service_;
};

TEST_F(LoginTest, RightPasswordFindsTheNodesAndAWrongOneGivesNothingAtOnceAndSilently) {
  constexpr int kLongTimeOutMs = 30000;
  std::vector<ServiceNode> refused(1);  // an entry the caller had
  std::int32_t refused_count = -1;
  std::chrono::steady_clock::duration refused_after{};

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const Names found = NamesFound(right_);
  {
    // A refused login ends the call; it does not wait out the time-out.
    Client::gDefMSTimeOut = kLongTimeOutMs;
    const ScopedBusUrl url(wrong_);
    const auto start = std::chrono::steady_clock::now();
    refused_count = ZeroConfig::Query(kKelvo, refused);
    refused_after = std::chrono::steady_clock::now() - start;
    ZeroConfig::Confirm();  // refused like the query: nothing printed
  }
  const std::string printed =
      ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(found, Names{"a"});
  EXPECT_EQ(refused_count, 0);
  EXPECT_EQ(refused.size(), 1u);
  EXPECT_LT(refused_after, std::chrono::milliseconds(kLongTimeOutMs / 2));
  EXPECT_EQ(printed, "") << Masked(printed);
  // The service saw the one query that logged in, and no confirm command.
  service_->Signal(SIGTERM);
  EXPECT_EQ(service_->Wait(), 0) << Masked(service_->Stderr());
  EXPECT_EQ(Occurrences(service_->Stderr(), kQueryLogged), 1u) << Masked(service_->Stderr());
  EXPECT_EQ(Occurrences(service_->Stderr(), "confirm #"), 0u) << Masked(service_->Stderr());
}

TEST_F(LoginTest, ThePasswordAppearsInNoOutputOfTheTools) {
  const auto cli = [](const std::string& url, const Names& arguments) {
    return ToolProcess::Run(ZEROCONFIG_CLI_PATH, arguments, {"ORVA_BUS_URL=" + url});
  };
  const auto query = cli(right_, {"query", "--timeout", std::to_string(kTimeOutMs), kKelvo});
  const auto refused = cli(wrong_, {"query", "--timeout", std::to_string(kTimeOutMs), kKelvo});
  const auto confirm = cli(right_, {"confirm"});
  // A service with the wrong password cannot start.
  const auto refused_service =
      ToolProcess::Run(ZEROCONFIG_SERVICE_PATH, {nodes_}, {"ORVA_BUS_URL=" + wrong_});
  ASSERT_TRUE(service_->WaitForStderr("confirm #1 from ZC.Client")) << Masked(service_->Stderr());
  service_->Signal(SIGTERM);
  EXPECT_EQ(service_->Wait(), 0) << Masked(service_->Stderr());

  EXPECT_EQ(query.status, 0) << Masked(query.err);
  EXPECT_NE(query.out.find("a.example"), std::string::npos) << Masked(query.out);
  EXPECT_EQ(refused.status, 1) << Masked(refused.err);
  EXPECT_NE(refused.err.find("zeroconfig: no nodes found"), std::string::npos)
      << Masked(refused.err);
  EXPECT_EQ(confirm.status, 0) << Masked(confirm.err);
  EXPECT_EQ(refused_service.status, 1) << Masked(refused_service.err);
  EXPECT_NE(refused_service.err.find("cannot connect to the bus"), std::string::npos)
      << Masked(refused_service.err);
  EXPECT_NE(service_->Stderr().find("connected to nats://127.0.0.1:"), std::string::npos)
      << Masked(service_->Stderr());

  ExpectNoPassword(query.out + query.err, "zeroconfig query");
  ExpectNoPassword(refused.out + refused.err, "zeroconfig query, wrong password");
  ExpectNoPassword(confirm.out + confirm.err, "zeroconfig confirm");
  ExpectNoPassword(service_->Stdout() + service_->Stderr(), "zeroconfig-service");
  ExpectNoPassword(refused_service.out + refused_service.err, "zeroconfig-service, wrong password");
}

// The text of an example configuration of examples/cluster/, with each of
// its listening `addresses` moved to a free loopback port and the values a
// machine's environment gives it defined ahead of it.
std::string ExampleConfig(const std::string& file, const std::vector<std::string>& addresses,
                          const std::string& definitions) {
  std::ifstream in(std::string(ZEROCONFIG_EXAMPLES_DIR) + "/" + file);
  std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_FALSE(text.empty()) << file;
  for (const std::string& address : addresses) {
    const std::size_t at = text.find(address);
    EXPECT_NE(at, std::string::npos) << file << " no longer listens on " << address;
    if (at != std::string::npos) text.replace(at, address.size(), "127.0.0.1:-1");
  }
  return definitions + text;
}

TEST_F(AcrossMachinesTest, ExampleConfigurationsJoinIntoOneBus) {
  const std::string route_login = "ROUTE_USER: route\nROUTE_PASSWORD: \"route-Pw-5m2c\"\n";
  // This machine's server, which applications and the service dial locally.
  const NatsServer local({"-m", "-1"},
                         ExampleConfig("node.conf", {"127.0.0.1:53053", "0.0.0.0:6222"},
                                       "NODE_NAME: host-a\n" + route_login + "ROUTES: []\n"));
  // The server that applications elsewhere log in to, routed to the first.
  const NatsServer shared(
      {"-m", "-1"}, ExampleConfig("shared.conf", {"0.0.0.0:4222", "0.0.0.0:6222"},
                                  "NODE_NAME: host-b\n" + route_login +
                                      "ROUTES: [nats-route://route:route-Pw-5m2c@127.0.0.1:" +
                                      std::to_string(local.cluster_port()) +
                                      "]\nCLIENT_USER: app\nCLIENT_PASSWORD: \"app-Pw-8d4v\"\n"));
  const auto service =
      StartService(local.url(), files_.Write("nodes.json", NodesFile(kKelvo, {"a"})));
  ASSERT_TRUE(AwaitRoutesWithInterest(shared, kQuerySubject, 1));

  EXPECT_EQ(NamesFound("nats://app:app-Pw-8d4v@127.0.0.1:" + std::to_string(shared.port())),
            Names{"a"});
  EXPECT_EQ(NamesFound(shared.url()), Names{})
      << "the shared server admits no anonymous client, nor sends it on";
}

TEST(ExampleConfigurationTest, TakesEveryPasswordFromTheEnvironment) {
  for (const char* file : {"node.conf", "shared.conf"}) {
    std::ifstream in(std::string(ZEROCONFIG_EXAMPLES_DIR) + "/" + file);
    ASSERT_TRUE(in) << file;
    std::size_t passwords = 0;
    for (std::string line; std::getline(in, line);) {
      const std::size_t key = line.find("password:");
      if (key == std::string::npos || line.find_first_not_of(' ') == line.find('#')) continue;
      ++passwords;
      const std::size_t value = line.find_first_not_of(' ', key + 9);
      EXPECT_EQ(line.compare(value, 1, "$"), 0) << file << ": " << line;
    }
    EXPECT_GT(passwords, 0u) << file;
  }
}

}  // namespace
}  // namespace zeroconfig::testing
