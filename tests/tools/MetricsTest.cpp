// The service's metrics and health over HTTP (--metrics): scraped during
// queries and announcements and read by a parser of the format that this
// project did not write (python3-prometheus-client), the health check
// following the bus, and a listener that binds where it is told and stands
// up to clients that misbehave.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/BusProtocol.h"
#include "support/Eventually.h"
#include "support/FakeServers.h"
#include "support/HttpClient.h"
#include "support/JetStreamServer.h"
#include "support/NatsServer.h"
#include "support/NodeMatchers.h"
#include "support/RegistryBucket.h"
#include "support/ScopedBusUrl.h"
#include "support/ScopedTimeOut.h"
#include "support/ServiceTexts.h"
#include "support/SlowClients.h"
#include "support/TempDirectory.h"
#include "support/ToolProcess.h"
#include "support/WatchRecorder.h"
#include "zeroconfig/Announcement.h"
#include "zeroconfig/Watch.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;
using ORVA::ZeroConfig::Announcement;
using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::Watch;
using ORVA::ZeroConfig::ZeroConfig;

class MetricsTest : public ::testing::Test {
 protected:
  // The service, on the test's bus unless `bus_url` names another way to it.
  std::unique_ptr<ToolProcess> StartService(const std::string& address,
                                            const std::vector<std::string>& more = {},
                                            const std::string& bus_url = {}) {
    std::vector<std::string> arguments = {"--bus", bus_url.empty() ? bus_.url() : bus_url,
                                          "--metrics", address, nodes_};
    arguments.insert(arguments.end(), more.begin(), more.end());
    auto service = std::make_unique<ToolProcess>(ZEROCONFIG_SERVICE_PATH, arguments);
    EXPECT_TRUE(service->WaitForStderr("answering the NATS service API", 30000))
        << service->Stderr();
    return service;
  }

  // Every sample of a scrape, parsed by prometheus_client.
  nlohmann::json Scrape() const {
    const ToolProcess::Result parser = ToolProcess::Run(
        "/usr/bin/python3", {ZEROCONFIG_METRICS_PARSER, "http://" + address_ + "/metrics"});
    EXPECT_EQ(parser.status, 0) << parser.err;
    return parser.status == 0 ? nlohmann::json::parse(parser.out) : nlohmann::json::object();
  }

  // `zeroconfig announce` of a node of orva,Kelvo; killing it leaves the
  // node unrenewed.
  std::unique_ptr<ToolProcess> Announcer(const std::string& ttl, const std::string& name) const {
    return std::make_unique<ToolProcess>(
        ZEROCONFIG_CLI_PATH,
        std::vector<std::string>{"announce", "--ttl", ttl, "orva,Kelvo", name, "7000"},
        std::vector<std::string>{"ORVA_BUS_URL=" + bus_.url()});
  }

  int Query(int times) const {
    const ScopedBusUrl url(bus_.url());
    int answered = 0;
    for (int i = 0; i < times; ++i) {
      std::vector<ServiceNode> found;
      if (ZeroConfig::Query("orva,Kelvo", found) == 1) ++answered;
    }
    return answered;
  }

  JetStreamServer js_;
  NatsServer& bus_ = js_.server();
  TempDirectory files_;
  const std::string nodes_ = files_.Write("nodes.json", NodesFile("orva,Kelvo", {"a"}));
  const int port_ = UnusedLoopbackPort();
  const std::string address_ = "127.0.0.1:" + std::to_string(port_);
};

// The threads of process `pid` now.
std::size_t ThreadsOf(pid_t pid) {
  const std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// Whether this machine has the IPv6 loopback address to listen on.
bool HasIPv6Loopback() {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

double Delta(const nlohmann::json& before, const nlohmann::json& after, const std::string& key) {
  return after.value(key, 0.0) - before.value(key, 0.0);
}

TEST_F(MetricsTest, CountersRiseByWhatWasSent) {
  const auto service = StartService(address_, {"--registry"});
  const nlohmann::json before = Scrape();
  ASSERT_TRUE(before.contains("zeroconfig_requests_total{endpoint=query,outcome=ok}"));

  ASSERT_EQ(Query(7), 7);
  std::vector<std::unique_ptr<Announcement>> announced;
  {
    const ScopedBusUrl url(bus_.url());
    for (const char* name : {"x", "y", "z"}) {
      ServiceNode node;
      node.ServiceType = "orva,Kelvo";
      node.ServiceName = name;
      node.TCPPort = 7000;
      announced.push_back(std::make_unique<Announcement>(node, 600s));
      ASSERT_EQ(announced.back()->WaitForAnswer(5s), Announcement::State::Announced)
          << announced.back()->reason();
    }
  }
  BusRequest(bus_.url(), ORVA::ZeroConfig::kAnnounceSubject, "not json");
  BusRequest(bus_.url(), ORVA::ZeroConfig::kQuerySubject, "not json");
  const nlohmann::json after = Scrape();

  EXPECT_EQ(Delta(before, after, "zeroconfig_requests_total{endpoint=query,outcome=ok}"), 7);
  EXPECT_EQ(Delta(before, after, "zeroconfig_requests_total{endpoint=query,outcome=error}"), 1);
  EXPECT_EQ(Delta(before, after, "zeroconfig_answer_seconds_count{endpoint=query}"), 8);
  EXPECT_EQ(Delta(before, after, "zeroconfig_answer_seconds_bucket{endpoint=query,le=+Inf}"), 8);
  EXPECT_GT(Delta(before, after, "zeroconfig_answer_seconds_sum{endpoint=query}"), 0);
  // Each of the 7 answers holds the file's node: more than 100 bytes.
  EXPECT_GT(Delta(before, after, "zeroconfig_answer_bytes_total{endpoint=query}"), 700);
  EXPECT_EQ(Delta(before, after, "zeroconfig_announcements_total{outcome=accepted}"), 3);
  EXPECT_EQ(Delta(before, after, "zeroconfig_announcements_total{outcome=refused,reason=invalid}"),
            1);
  EXPECT_EQ(Delta(before, after, "zeroconfig_requests_total{endpoint=announce,outcome=error}"), 1);
  EXPECT_EQ(after.value("zeroconfig_registry_nodes{state=online}", 0.0), 3);
  EXPECT_EQ(after.value("zeroconfig_registry_nodes{state=offline}", -1.0), 0);
  EXPECT_EQ(after.value("zeroconfig_bus_reconnects_total{}", -1.0), 0);
  EXPECT_EQ(after.value("zeroconfig_log_lines_dropped_total{}", -1.0), 0);
}

// One shared delivery thread takes the messages of every subscription, so
// the threads stay bounded however many subjects the service answers: 32
// write lanes and 16 more (see docs/operations.md), after every kind of
// request has been served.
TEST_F(MetricsTest, ThreadsStayBoundedWhateverTheSubscriptions) {
  const auto service = StartService(address_, {"--registry"});
  const ScopedBusUrl url(bus_.url());
  ServiceNode node;
  node.ServiceType = "orva,Kelvo";
  node.ServiceName = "counted";
  const Announcement announced(node, 600s);
  ASSERT_EQ(announced.WaitForAnswer(5s), Announcement::State::Announced) << announced.reason();
  std::vector<ServiceNode> found;
  ASSERT_EQ(ZeroConfig::Query("orva,Kelvo", found), 2);
  ASSERT_FALSE(
      BusRequest(bus_.url(), std::string(ORVA::ZeroConfig::kServiceApiPrefix) + "STATS", "")
          .empty());
  ASSERT_TRUE(Scrape().contains("zeroconfig_registry_nodes{state=online}"));
  // The write lanes, and the reading and flushing threads of the
  // connections their writes are spread over.
  constexpr std::size_t kWriteLanes = 32;
  constexpr std::size_t kWriteConnections = 8;
  EXPECT_LE(ThreadsOf(service->pid()), kWriteLanes + 2 * kWriteConnections + 20);
}

TEST_F(MetricsTest, ANodeWhoseTtlPassesCountsAsAnExpiry) {
  const auto service = StartService(address_, {"--registry"});
  auto announcer = Announcer("1", "gone");
  ASSERT_TRUE(
      Eventually([&] { return announcer->Stdout().find("announced") != std::string::npos; }, 10s))
      << announcer->Stderr();
  EXPECT_EQ(Scrape().value("zeroconfig_registry_expiries_total{}", -1.0), 0);
  announcer.reset();  // killed: the node is never renewed
  EXPECT_TRUE(Eventually(
      [&] { return Scrape().value("zeroconfig_registry_expiries_total{}", 0.0) == 1; }, 15s));
}

TEST_F(MetricsTest, NodesCountOnlineThenOfflineThenNotAtAll) {
  const auto service = StartService(address_, {"--registry"});
  const auto states = [&] {
    const nlohmann::json samples = Scrape();
    return std::pair{samples.value("zeroconfig_registry_nodes{state=online}", -1.0),
                     samples.value("zeroconfig_registry_nodes{state=offline}", -1.0)};
  };
  using States = std::pair<double, double>;
  EXPECT_EQ(states(), (States{0, 0}));
  auto announcer = Announcer("2", "fading");
  ASSERT_TRUE(
      Eventually([&] { return announcer->Stdout().find("announced") != std::string::npos; }, 10s))
      << announcer->Stderr();
  EXPECT_EQ(states(), (States{1, 0}));
  announcer.reset();  // killed: the node is never renewed
  EXPECT_TRUE(Eventually([&] { return states() == States{0, 1}; }, 15s));
  // Removed once three TTLs pass.
  EXPECT_TRUE(Eventually([&] { return states() == States{0, 0}; }, 20s));
}

// An expired node the bucket will not let go of (the bucket is full, so it
// takes no delete marker) leaves the watchers, the answers and the counts
// all the same, three TTLs after its last renewal.
TEST_F(MetricsTest, AnExpiryTheFullBucketRefusesLeavesWatchQueryAndGaugeAgreeing) {
  RegistryBucket bucket(bus_.url());
  bucket.Create(16 * 1024);
  const auto service = StartService(address_, {"--registry"});
  const ScopedBusUrl url(bus_.url());
  WatchRecorder recorder;
  const Watch watch("orva,Kelvo", recorder.Handler());
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::InSync, ""}));
  const nlohmann::json kept = {{"ServiceType", "orva,Kelvo"},
                               {"ServiceName", "kept"},
                               {"DisplayText", ""},
                               {"HostName", "far.example"},
                               {"IPAddress", "10.0.0.2"},
                               {"TCPPort", 7000},
                               {"Message", "null"},
                               {"TTL", 600},
                               {"Owner", "0123456789abcdef0123456789abcdef"}};
  ASSERT_NE(BusRequest(bus_.url(), ORVA::ZeroConfig::kAnnounceSubject, kept.dump())
                .find("\"Accepted\":true"),
            std::string::npos);
  auto doomed = Announcer("1", "doomed");
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::Added, "doomed"}));
  doomed.reset();  // killed: the node is never renewed
  bucket.Fill();
  ASSERT_TRUE(service->WaitForStderr("cannot remove the expired node", 30000)) << service->Stderr();

  EXPECT_EQ(recorder.EventsSince(0).back(), (Seen{WatchEvent::Removed, "doomed"}))
      << ::testing::PrintToString(recorder.Events());
  std::vector<ServiceNode> found;
  ZeroConfig::Query("orva,Kelvo", found);
  EXPECT_EQ(recorder.Nodes(), ByName(found));
  const nlohmann::json samples = Scrape();
  EXPECT_EQ(samples.value("zeroconfig_registry_nodes{state=online}", -1.0), 1);
  EXPECT_EQ(samples.value("zeroconfig_registry_nodes{state=offline}", -1.0), 0);
}

TEST_F(MetricsTest, NodesFoundInTheBucketAtStartCountByState) {
  auto first = StartService(address_, {"--registry"});
  const ScopedBusUrl url(bus_.url());
  ServiceNode node;
  node.ServiceType = "orva,Kelvo";
  node.ServiceName = "kept";
  node.TCPPort = 7000;
  const Announcement kept(node, 600s);
  ASSERT_EQ(kept.WaitForAnswer(5s), Announcement::State::Announced) << kept.reason();
  first.reset();
  // A new instance reads the node from the bucket as it starts.
  const auto second = StartService(address_, {"--registry"});
  const nlohmann::json samples = Scrape();
  EXPECT_EQ(samples.value("zeroconfig_registry_nodes{state=online}", -1.0), 1);
  EXPECT_EQ(samples.value("zeroconfig_registry_nodes{state=offline}", -1.0), 0);
}

TEST_F(MetricsTest, HealthFollowsTheBus) {
  const auto service = StartService(address_, {"--registry"});
  EXPECT_EQ(HttpGet("127.0.0.1", port_, "/healthz").status, 200);

  bus_.Stop();
  HttpAnswer health;
  EXPECT_TRUE(Eventually(
      [&] { return (health = HttpGet("127.0.0.1", port_, "/healthz")).status == 503; }, 10s));
  EXPECT_NE(health.body.find("not connected to the bus"), std::string::npos) << health.body;

  bus_.Restart();
  EXPECT_TRUE(
      Eventually([&] { return HttpGet("127.0.0.1", port_, "/healthz").status == 200; }, 20s))
      << service->Stderr();
  EXPECT_EQ(Scrape().value("zeroconfig_bus_reconnects_total{}", 0.0), 1);
}

TEST_F(MetricsTest, HealthFollowsEachWriteConnectionOfTheRegistry) {
  // The service reaches the bus through a firewall that, when told, turns
  // away the last of the registry's write connections and only that one.
  std::atomic<bool> refusing{false};
  const ConnectRelay firewall(bus_.port(), "name", [&](const std::string& name) {
    return refusing && name.ends_with(" registry writer 8");
  });
  const auto service = StartService(address_, {"--registry"}, firewall.url());
  EXPECT_EQ(HttpGet("127.0.0.1", port_, "/healthz").status, 200);

  refusing = true;
  HttpAnswer health;
  EXPECT_TRUE(Eventually(
      [&] { return (health = HttpGet("127.0.0.1", port_, "/healthz")).status == 503; }, 10s));
  EXPECT_NE(health.body.find("write connection 8 of 8 is not connected"), std::string::npos)
      << health.body;

  refusing = false;
  EXPECT_TRUE(
      Eventually([&] { return HttpGet("127.0.0.1", port_, "/healthz").status == 200; }, 20s))
      << service->Stderr();
}

TEST_F(MetricsTest, ListensWhereToldAndASecondBindIsRefused) {
  // Another loopback address than the usual one: nothing answers on 127.0.0.1.
  const std::string elsewhere = "127.0.0.2:" + std::to_string(port_);
  const auto service = StartService(elsewhere);
  EXPECT_EQ(HttpGet("127.0.0.2", port_, "/healthz").status, 200);
  EXPECT_EQ(HttpGet("127.0.0.1", port_, "/healthz").status, 0);
  EXPECT_EQ(HttpGet("127.0.0.2", port_, "/other").status, 404);

  const ToolProcess::Result second = ToolProcess::Run(
      ZEROCONFIG_SERVICE_PATH, {"--bus", bus_.url(), "--metrics", elsewhere, nodes_});
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("cannot serve metrics on " + elsewhere), std::string::npos)
      << second.err;
  EXPECT_NE(second.err.find("Address already in use"), std::string::npos) << second.err;
}

// A host name listens where it resolves to; an address the service cannot
// take as one address is a usage error, before it listens anywhere.
TEST_F(MetricsTest, TakesAHostNameAndRefusesWhatIsNotOneAddress) {
  const auto service = StartService("localhost:" + std::to_string(port_));
  EXPECT_TRUE(service->WaitForStderr(
      "serving metrics on http://localhost:" + std::to_string(port_) + "/metrics"))
      << service->Stderr();
  EXPECT_EQ(HttpGet("127.0.0.1", port_, "/healthz").status, 200);

  const std::string port = std::to_string(UnusedLoopbackPort());
  for (const std::string& address :
       {"999.1.1.1:" + port, "127.0.0.1:" + port + ",127.0.0.2:" + port,
        std::string("127.0.0.1:0")}) {
    SCOPED_TRACE(address);
    const ToolProcess::Result refused = ToolProcess::Run(
        ZEROCONFIG_SERVICE_PATH, {"--bus", bus_.url(), "--metrics", address, nodes_});
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("--metrics"), std::string::npos) << refused.err;
  }
}

TEST_F(MetricsTest, HostileClientsNeverStallQueries) {
  const auto service = StartService(address_);
  // More slow clients than the listener has threads, each sending a request
  // that never ends, and one with headers of a megabyte.
  std::vector<int> slow;
  for (int i = 0; i < 8; ++i) {
    const int fd = ConnectTcp("127.0.0.1", port_);
    ASSERT_GE(fd, 0);
    ASSERT_GT(send(fd, "GET /metrics HTTP/1.1\r\nHost: x\r\n", 33, MSG_NOSIGNAL), 0);
    slow.push_back(fd);
  }
  std::string huge = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 1024; ++i)
    huge += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
  huge += "\r\n";
  auto flood = std::async(std::launch::async, [&] {
    const int fd = ConnectTcp("127.0.0.1", port_);
    return fd < 0 ? std::string() : HttpExchange(fd, huge);
  });

  // Queries are answered all the while.
  EXPECT_EQ(Query(50), 50);
  // The flood gets a refusal, or its connection closed, never its metrics.
  EXPECT_EQ(flood.get().find("zeroconfig_requests_total"), std::string::npos);
  // Once the slow clients have timed out the listener serves again.
  EXPECT_TRUE(
      Eventually([&] { return HttpGet("127.0.0.1", port_, "/healthz").status == 200; }, 20s));
  for (const int fd : slow) close(fd);
  EXPECT_EQ(Query(5), 5);
}

// However many clients send their requests slowly, scrapes and health
// checks are answered, and each slow client is cut off at its deadline;
// more of them than the listener keeps open push out the oldest.
TEST_F(MetricsTest, SlowClientsLeaveScrapesAnswered) {
  const auto service = StartService(address_);
  for (const int count : {30, 240, 700}) {
    SCOPED_TRACE(count);
    const SlowClients slow(port_, count);
    // A few scrapes at least, and on until a slow client has been cut off.
    for (int scrapes = 0; scrapes < 3 || slow.reopened() == 0; ++scrapes) {
      ASSERT_LT(scrapes, 60) << "no slow client was cut off";
      const HttpAnswer metrics = HttpGet("127.0.0.1", port_, "/metrics", 2s);
      ASSERT_EQ(metrics.status, 200);
      EXPECT_NE(metrics.body.find("zeroconfig_requests_total"), std::string::npos);
      ASSERT_EQ(HttpGet("127.0.0.1", port_, "/healthz", 2s).status, 200);
      std::this_thread::sleep_for(500ms);
    }
  }
}

TEST_F(MetricsTest, AnswersEachKindOfRequest) {
  const auto service = StartService(address_);
  const struct {
    std::string request;
    std::string status_line;
    bool body;
  } cases[] = {
      {"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", true},
      {"GET /metrics?name=x HTTP/1.0\n\n", "HTTP/1.1 200 OK", true},
      {"GET http://x/healthz HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", true},
      {"HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", false},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", "HTTP/1.1 405 Method Not Allowed",
       true},
      {"GET /other HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", true},
      {"GET /metrics\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
      {"GET /metrics HTTP/1.1\r\nno colon\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
      {"GET /metrics HTTP/1.1\r\nX: " + std::string(20000, 'x') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    const int fd = ConnectTcp("127.0.0.1", port_);
    ASSERT_GE(fd, 0);
    const std::string answer = HttpExchange(fd, c.request);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status_line);
    const std::size_t head_end = answer.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << answer;
    EXPECT_EQ(head_end + 4 < answer.size(), c.body) << answer;
  }
}

TEST_F(MetricsTest, ListensOnTheIPv6Loopback) {
  if (!HasIPv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address ::1";
  const auto service = StartService("[::1]:" + std::to_string(port_));
  EXPECT_TRUE(service->WaitForStderr("serving metrics on http://[::1]:" + std::to_string(port_)))
      << service->Stderr();
  EXPECT_EQ(HttpGet("::1", port_, "/healthz").status, 200);
  const HttpAnswer metrics = HttpGet("::1", port_, "/metrics");
  EXPECT_EQ(metrics.status, 200);
  EXPECT_NE(metrics.body.find("zeroconfig_requests_total"), std::string::npos);
}

}  // namespace
}  // namespace zeroconfig::testing
