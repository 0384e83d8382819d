// examples/registry/announcers.conf at work: the service answers through its
// own user and writes the bucket through the registry's, an announcer
// announces, a plain application may query but neither announce nor make
// the service write where the application may not, and a monitor reaches
// the service's discovery subjects and nothing else.

#include <gtest/gtest.h>
#include <nats/nats.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/BusProtocol.h"
#include "support/JetStreamServer.h"
#include "support/NatsServer.h"
#include "support/ScopedBusUrl.h"
#include "support/ScopedVariable.h"
#include "support/Subjects.h"
#include "support/TempDirectory.h"
#include "support/ToolProcess.h"
#include "support/WatchRecorder.h"
#include "zeroconfig/Announcement.h"
#include "zeroconfig/ServiceAdministration.h"
#include "zeroconfig/Watch.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::testing {
namespace {

using ORVA::ZeroConfig::Announcement;
using ORVA::ZeroConfig::QueryOutcome;
using ORVA::ZeroConfig::ServiceAdministration;
using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ZeroConfig;

constexpr const char* kBucket = ORVA::ZeroConfig::kRegistryBucket;
const std::string kAppInbox = Inbox("app");
const std::string kAnnouncerInbox = Inbox("announcer");
constexpr const char* kRegistryInbox = ORVA::ZeroConfig::kRegistryInboxPrefix;
const std::string kMonitorInbox = Inbox("monitor");
// The start of the bus's refusal of a client's inbox.
const std::string kInboxRefused = "refused the " + SubscriptionTo(ORVA::ZeroConfig::kInboxStart);

std::string ReadExample() {
  std::ifstream in(std::string(ZEROCONFIG_EXAMPLES_DIR) + "/registry/announcers.conf");
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string UrlOf(const NatsServer& server, const std::string& user) {
  return "nats://" + user + ":" + user + "-secret@127.0.0.1:" + std::to_string(server.port());
}

// The bucket's key of a node, as the service makes it: type and name in
// hexadecimal.
std::string KeyOf(const std::string& service_type, const std::string& service_name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  const auto append = [&key](const std::string& text) {
    for (const unsigned char c : text) {
      key += kHex[c >> 4];
      key += kHex[c & 0xF];
    }
  };
  append(service_type);
  key += '.';
  append(service_name);
  return key;
}

using Connection = std::unique_ptr<natsConnection, decltype(&natsConnection_Destroy)>;

// A connection to `url` whose inboxes start with `inbox_prefix`.
Connection Connect(const std::string& url, const char* inbox_prefix) {
  natsOptions* options = nullptr;
  natsOptions_Create(&options);
  const std::unique_ptr<natsOptions, decltype(&natsOptions_Destroy)> owned(options,
                                                                           &natsOptions_Destroy);
  natsOptions_SetURL(options, url.c_str());
  natsOptions_SetCustomInboxPrefix(options, inbox_prefix);
  natsConnection* raw = nullptr;
  EXPECT_EQ(natsConnection_Connect(&raw, options), NATS_OK) << url;
  return Connection(raw, &natsConnection_Destroy);
}

// Every key of the bucket with its value and revision, read as the
// registry's user, with the watcher the service itself follows the bucket by.
std::map<std::string, std::pair<std::string, std::uint64_t>> BucketContents(const NatsServer& bus) {
  std::map<std::string, std::pair<std::string, std::uint64_t>> contents;
  const Connection connection = Connect(UrlOf(bus, "registry"), kRegistryInbox);
  jsCtx* js = nullptr;
  kvStore* kv = nullptr;
  kvWatcher* watcher = nullptr;
  if (natsConnection_JetStream(&js, connection.get(), nullptr) == NATS_OK &&
      js_KeyValue(&kv, js, kBucket) == NATS_OK &&
      kvStore_WatchAll(&watcher, kv, nullptr) == NATS_OK) {
    kvEntry* entry = nullptr;
    // The watcher hands a null entry once it has given every key.
    while (kvWatcher_Next(&entry, watcher, 5000) == NATS_OK && entry != nullptr) {
      if (kvEntry_Operation(entry) == kvOp_Put) {
        contents[kvEntry_Key(entry)] = {kvEntry_ValueString(entry), kvEntry_Revision(entry)};
      }
      kvEntry_Destroy(entry);
    }
  }
  kvWatcher_Destroy(watcher);
  kvStore_Destroy(kv);
  jsCtx_Destroy(js);
  return contents;
}

int StreamCount(const NatsServer& bus) {
  return nlohmann::json::parse(bus.Monitor("/jsz")).value("streams", -1);
}

class RegistryPermissionsTest : public ::testing::Test {
 protected:
  RegistryPermissionsTest()
      : bus_({}, ReadExample()),
        service_(ZEROCONFIG_SERVICE_PATH, {"--registry"},
                 {"ORVA_BUS_URL=" + UrlOf(bus_, "service"),
                  "ORVA_REGISTRY_BUS_URL=" + UrlOf(bus_, "registry")}) {}

  void SetUp() override {
    ASSERT_TRUE(
        service_.WaitForStderr(std::string("serving ") + ORVA::ZeroConfig::kAnnounceSubject))
        << service_.Stderr();
    ASSERT_EQ(Announce("d1"), R"({"Accepted":true})");
  }

  std::string Announce(const std::string& name) const {
    const nlohmann::json announcement = {
        {"ServiceType", "orva,Drevo"}, {"ServiceName", name}, {"TCPPort", 7410}, {"TTL", 60}};
    return BusRequest(UrlOf(bus_, "announcer"), ORVA::ZeroConfig::kAnnounceSubject,
                      announcement.dump(), 5000, kAnnouncerInbox);
  }

  // The library's query for orva,Drevo as `app`, in its own inbox prefix.
  std::vector<ServiceNode> QueryAsApp() const {
    const ScopedBusUrl url(UrlOf(bus_, "app"));
    const ScopedVariable inbox("ORVA_BUS_INBOX_PREFIX", kAppInbox);
    std::vector<ServiceNode> nodes;
    ZeroConfig::Query("orva,Drevo", nodes);
    return nodes;
  }

  // The configuration's passwords, set before the server reads them.
  struct Environment {
    Environment() {
      setenv("STORE_DIR", store.path().c_str(), 1);
      setenv("APP_PASSWORD", "app-secret", 1);
      setenv("ANNOUNCER_PASSWORD", "announcer-secret", 1);
      setenv("SERVICE_PASSWORD", "service-secret", 1);
      setenv("REGISTRY_PASSWORD", "registry-secret", 1);
      setenv("MONITOR_PASSWORD", "monitor-secret", 1);
      setenv("REGISTRY_A_PASSWORD", "registry-a-secret", 1);
      setenv("REGISTRY_B_PASSWORD", "registry-b-secret", 1);
      setenv("REGISTRY_C_PASSWORD", "registry-c-secret", 1);
    }
    TempDirectory store;
  };

  Environment environment_;
  NatsServer bus_;
  ToolProcess service_;
};

TEST_F(RegistryPermissionsTest, OnlyAnnouncersAnnounce) {
  const std::string app = UrlOf(bus_, "app");
  const nlohmann::json intruder = {
      {"ServiceType", "orva,Drevo"}, {"ServiceName", "d2"}, {"TCPPort", 7410}, {"TTL", 60}};
  EXPECT_EQ(BusRequest(app, ORVA::ZeroConfig::kAnnounceSubject, intruder.dump(), 500, kAppInbox),
            "");
  // Nor can an application write the bucket itself.
  EXPECT_EQ(BusRequest(app, ORVA::ZeroConfig::RegistryKeySubject("x"), "{}", 500, kAppInbox), "");

  const std::vector<ServiceNode> nodes = QueryAsApp();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].ServiceName, "d1");
  EXPECT_EQ(service_.Stderr().find("warning"), std::string::npos) << service_.Stderr();
}

// Requests whose reply subject names what only the registry's user may
// publish to: were they answered, the answer would delete the bucket's
// stream, overwrite a node or plant a key.
TEST_F(RegistryPermissionsTest, RepliesToForeignSubjectsChangeNothing) {
  const auto before = BucketContents(bus_);
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(StreamCount(bus_), 1);

  const std::string query = "{\r\n  \"ServiceType\" : \"orva,Drevo\"\r\n}";
  const std::string attacks[] = {
      "$JS.API.STREAM.DELETE." + ORVA::ZeroConfig::RegistryStream(),
      "$JS.API.STREAM.PURGE." + ORVA::ZeroConfig::RegistryStream(),
      ORVA::ZeroConfig::BucketKeySubject(kBucket, KeyOf("orva,Drevo", "d1")),
      ORVA::ZeroConfig::BucketKeySubject(kBucket, "junk"),
      Inbox("ok.$KV"),
      Inbox(".x"),
  };
  const Connection app = Connect(UrlOf(bus_, "app"), kAppInbox.c_str());
  for (const std::string& reply : attacks) {
    for (const std::string& payload : {std::string("not json"), query}) {
      ASSERT_EQ(
          natsConnection_PublishRequest(app.get(), ORVA::ZeroConfig::kQuerySubject, reply.c_str(),
                                        payload.data(), static_cast<int>(payload.size())),
          NATS_OK);
    }
  }
  ASSERT_EQ(natsConnection_Flush(app.get()), NATS_OK);

  // The service takes the queries in order: once this one is answered, the
  // attacks were handled.
  const std::vector<ServiceNode> nodes = QueryAsApp();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].ServiceName, "d1");
  // The log is written on a thread of its own: the warning comes a moment later.
  EXPECT_TRUE(service_.WaitForStderr("is not an inbox")) << service_.Stderr();
  EXPECT_EQ(StreamCount(bus_), 1);
  EXPECT_EQ(BucketContents(bus_), before);
  // And the registry still takes announcements.
  EXPECT_EQ(Announce("d2"), R"({"Accepted":true})");
}

// Each client user reads its answers in its own inbox prefix only: an
// application cannot listen in on an announcer's.
TEST_F(RegistryPermissionsTest, AnswersStayInTheAskersInbox) {
  const Connection app = Connect(UrlOf(bus_, "app"), kAppInbox.c_str());
  natsSubscription* raw = nullptr;
  ASSERT_EQ(natsConnection_SubscribeSync(&raw, app.get(), Inbox(">").c_str()), NATS_OK);
  const std::unique_ptr<natsSubscription, decltype(&natsSubscription_Destroy)> eavesdropper(
      raw, &natsSubscription_Destroy);
  ASSERT_EQ(natsConnection_Flush(app.get()), NATS_OK);

  EXPECT_EQ(Announce("d1"), R"({"Accepted":true})");
  natsMsg* overheard = nullptr;
  EXPECT_NE(natsSubscription_NextMsg(&overheard, raw, 500), NATS_OK);
  natsMsg_Destroy(overheard);
}

// What the example grants an application is enough to watch, the sync's
// answer coming into its own inbox prefix.
TEST_F(RegistryPermissionsTest, AnApplicationWatches) {
  const ScopedBusUrl url(UrlOf(bus_, "app"));
  const ScopedVariable inbox("ORVA_BUS_INBOX_PREFIX", kAppInbox);
  WatchRecorder recorder;
  const ORVA::ZeroConfig::Watch watch("orva,Drevo", recorder.Handler());
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::InSync, ""}));
  EXPECT_EQ(Announce("d2"), R"({"Accepted":true})");
  EXPECT_TRUE(recorder.WaitFor({WatchEvent::Added, "d2"}));
  EXPECT_EQ(recorder.Events(),
            (std::vector<Seen>{
                {WatchEvent::Present, "d1"}, {WatchEvent::InSync, ""}, {WatchEvent::Added, "d2"}}));
  EXPECT_EQ(service_.Stderr().find("warning"), std::string::npos) << service_.Stderr();
}

// What the bus refuses a call ends it with an outcome of its own, naming what
// was refused, instead of a wait for an answer that cannot come.
TEST_F(RegistryPermissionsTest, RefusalsEndCallsNamingWhatWasRefused) {
  const std::string app = UrlOf(bus_, "app");
  const std::string wrong_password =
      "nats://app:not-the-secret@127.0.0.1:" + std::to_string(bus_.port());
  const auto query = [] {
    std::vector<ServiceNode> nodes;
    QueryOutcome outcome = QueryOutcome::Answered;
    ZeroConfig::Query("orva,Drevo", nodes, outcome);
    return outcome;
  };
  const auto types = [] { return ServiceAdministration::ServiceTypes().Outcome; };
  const auto withdraw = [] { return ServiceAdministration::Withdraw("orva,Drevo", "d1").Outcome; };
  const struct {
    const char* what;
    std::string url;
    std::optional<std::string> inbox;
    std::function<QueryOutcome()> call;
    QueryOutcome outcome;
    std::string refusal;  // the start of LastRefusal
  } cases[] = {
      {"a query without the user's inbox", app, std::nullopt, query, QueryOutcome::NotPermitted,
       SubscriptionTo(ORVA::ZeroConfig::kInboxStart)},
      {"the types without it", app, std::nullopt, types, QueryOutcome::NotPermitted,
       SubscriptionTo(ORVA::ZeroConfig::kInboxStart)},
      {"a withdrawal the user may not send", app, kAppInbox, withdraw, QueryOutcome::NotPermitted,
       PublishTo(ORVA::ZeroConfig::kWithdrawSubject)},
      {"a wrong password", wrong_password, kAppInbox, query, QueryOutcome::NotAuthorized, ""},
      {"a prefix the service never answers", app, BesideInbox("_app"), query,
       QueryOutcome::InvalidEndpoint, "ORVA_BUS_INBOX_PREFIX \"" + BesideInbox("_app") + "\""},
      {"the user's own inbox", app, kAppInbox, query, QueryOutcome::Answered, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedBusUrl url(c.url);
    const ScopedVariable inbox("ORVA_BUS_INBOX_PREFIX", c.inbox);
    EXPECT_EQ(c.call(), c.outcome);
    const std::string refusal = ZeroConfig::LastRefusal();
    EXPECT_EQ(refusal.substr(0, c.refusal.size()), c.refusal);
    EXPECT_EQ(refusal.empty(), c.refusal.empty()) << refusal;
  }
}

// Each query after a refused inbox subscribes anew, and the bus's refusal
// may come before the query awaits its answer: it ends the query all the
// same. The race is lost now and then, so many queries run, from several
// threads at once.
TEST_F(RegistryPermissionsTest, AnInboxRefusedBeforeTheRequestStillEndsIt) {
  const ScopedBusUrl url(UrlOf(bus_, "app"));
  const ScopedVariable inbox("ORVA_BUS_INBOX_PREFIX", std::nullopt);
  constexpr int kThreads = 8;
  constexpr int kQueries = 400;
  std::vector<std::map<QueryOutcome, int>> outcomes(kThreads);
  {
    std::vector<std::jthread> threads;
    for (auto& seen : outcomes) {
      threads.emplace_back([&seen] {
        for (int i = 0; i < kQueries; ++i) {
          std::vector<ServiceNode> nodes;
          QueryOutcome outcome = QueryOutcome::Answered;
          ZeroConfig::Query("orva,Drevo", nodes, outcome);
          ++seen[outcome];
        }
      });
    }
  }
  for (const auto& seen : outcomes) {
    EXPECT_EQ(seen, (std::map<QueryOutcome, int>{{QueryOutcome::NotPermitted, kQueries}}));
  }
}

// An announcement the bus will not carry is refused, the reason naming what
// the bus refused.
TEST_F(RegistryPermissionsTest, AnnouncementsTheBusRefusesAreRefused) {
  const struct {
    std::optional<std::string> inbox;
    std::string reason;
  } cases[] = {
      {std::nullopt, "the bus " + kInboxRefused},
      {kAppInbox, "the bus refused the " + PublishTo(ORVA::ZeroConfig::kAnnounceSubject)},
  };
  const ScopedBusUrl url(UrlOf(bus_, "app"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const ScopedVariable inbox("ORVA_BUS_INBOX_PREFIX", c.inbox);
    ServiceNode node;
    node.ServiceType = "orva,Drevo";
    node.ServiceName = "intruder";
    const Announcement announcement(node);
    EXPECT_EQ(announcement.WaitForAnswer(std::chrono::seconds(5)), Announcement::State::Refused);
    EXPECT_EQ(announcement.reason().substr(0, c.reason.size()), c.reason);
  }
}

// A watch the bus will not let follow its type says so at once, with one
// Refused event naming what was refused, instead of waiting in silence.
TEST_F(RegistryPermissionsTest, WatchesTheBusRefusesAreRefused) {
  const struct {
    const char* what;
    std::string url;
    std::optional<std::string> inbox;
    QueryOutcome refusal;
    std::string reason;  // its start
  } cases[] = {
      {"without the user's inbox", UrlOf(bus_, "app"), std::nullopt, QueryOutcome::NotPermitted,
       "the bus " + kInboxRefused},
      {"a user who may not watch", UrlOf(bus_, "monitor"), kMonitorInbox,
       QueryOutcome::NotPermitted,
       "the bus refused the " + SubscriptionTo(ORVA::ZeroConfig::kWatchBeatSubject) + "\""},
      {"a wrong password", "nats://app:not-the-secret@127.0.0.1:" + std::to_string(bus_.port()),
       kAppInbox, QueryOutcome::NotAuthorized, "the bus refused the login"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedBusUrl url(c.url);
    const ScopedVariable inbox("ORVA_BUS_INBOX_PREFIX", c.inbox);
    WatchRecorder recorder;
    const ORVA::ZeroConfig::Watch watch("orva,Drevo", recorder.Handler());
    ASSERT_TRUE(recorder.WaitFor({WatchEvent::Refused, ""}));
    EXPECT_EQ(recorder.Events(), (std::vector<Seen>{{WatchEvent::Refused, ""}}));
    EXPECT_EQ(watch.refusal(), c.refusal);
    EXPECT_EQ(watch.reason().substr(0, c.reason.size()), c.reason);
  }
}

// The command-line tool says at once what the bus refused it, naming the
// subject (and for an inbox the variable that sets its prefix), and a
// refused login without its password. The commands' time-out is long, so
// that only a refusal ends them soon.
TEST_F(RegistryPermissionsTest, TheToolNamesWhatTheBusRefused) {
  const std::string wrong_password =
      "nats://app:not-the-secret@127.0.0.1:" + std::to_string(bus_.port());
  const struct {
    std::vector<std::string> arguments;
    std::string url;
    std::optional<std::string> inbox;
    std::vector<std::string> said;
  } cases[] = {
      {{"query", "orva,Kelvo"},
       UrlOf(bus_, "app"),
       std::nullopt,
       {kInboxRefused, "ORVA_BUS_INBOX_PREFIX"}},
      {{"types"}, UrlOf(bus_, "app"), std::nullopt, {kInboxRefused, "ORVA_BUS_INBOX_PREFIX"}},
      {{"watch", "orva,Drevo"},
       UrlOf(bus_, "app"),
       std::nullopt,
       {kInboxRefused, "ORVA_BUS_INBOX_PREFIX"}},
      {{"watch", "orva,Drevo"},
       UrlOf(bus_, "monitor"),
       kMonitorInbox,
       {"refused the " + PublishTo(ORVA::ZeroConfig::kQuerySubject)}},
      {{"announce", "orva,Drevo", "intruder", "7410"},
       UrlOf(bus_, "app"),
       std::nullopt,
       {kInboxRefused, "ORVA_BUS_INBOX_PREFIX"}},
      {{"announce", "orva,Drevo", "intruder", "7410"},
       UrlOf(bus_, "app"),
       kAppInbox,
       {"refused the " + PublishTo(ORVA::ZeroConfig::kAnnounceSubject)}},
      {{"withdraw", "orva,Drevo", "d1"},
       UrlOf(bus_, "app"),
       kAppInbox,
       {"refused the " + PublishTo(ORVA::ZeroConfig::kWithdrawSubject)}},
      {{"query", "orva,Kelvo"}, wrong_password, kAppInbox, {"refused the login"}},
      {{"watch", "orva,Drevo"}, wrong_password, kAppInbox, {"refused the login"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin() + 1, {"--timeout", "60000"});
    SCOPED_TRACE(arguments[0] + " " + arguments.back() + " as " + c.url);
    ToolProcess tool(ZEROCONFIG_CLI_PATH, arguments,
                     {"ORVA_BUS_URL=" + c.url,
                      c.inbox ? "ORVA_BUS_INBOX_PREFIX=" + *c.inbox : "ORVA_BUS_INBOX_PREFIX"});
    const int status = tool.Wait(20000);
    EXPECT_NE(status, 0);
    EXPECT_LT(status, 128) << "ended by a signal";
    const std::string err = tool.Stderr();
    for (const std::string& said : c.said) EXPECT_NE(err.find(said), std::string::npos) << err;
    EXPECT_EQ(err.find("secret"), std::string::npos) << err;
  }
}

// Whether the bus lets `user` publish on `subject` (or subscribe to it): the
// server reports a violation before it answers the flush's ping. Each check
// has a connection of its own, as nats.c keeps the last error it saw.
bool Permitted(const NatsServer& bus, const std::string& user, const char* inbox_prefix,
               bool publish, const std::string& subject) {
  const Connection connection = Connect(UrlOf(bus, user), inbox_prefix);
  natsSubscription* subscription = nullptr;
  const natsStatus sent =
      publish ? natsConnection_PublishString(connection.get(), subject.c_str(), "{}")
              : natsConnection_SubscribeSync(&subscription, connection.get(), subject.c_str());
  const std::unique_ptr<natsSubscription, decltype(&natsSubscription_Destroy)> owned(
      subscription, &natsSubscription_Destroy);
  const char* text = nullptr;
  return sent == NATS_OK && natsConnection_Flush(connection.get()) == NATS_OK &&
         natsConnection_GetLastError(connection.get(), &text) == NATS_OK;
}

// The monitor's discovery requests are answered by the service, in the
// monitor's own inbox prefix.
TEST_F(RegistryPermissionsTest, AMonitorReachesTheDiscoverySubjects) {
  for (const std::string& subject :
       {ServiceApiSubject("PING.ZeroConfig"), ServiceApiSubject("INFO.ZeroConfig"),
        ServiceApiSubject("STATS")}) {
    const std::string answer = BusRequest(UrlOf(bus_, "monitor"), subject, "", 5000, kMonitorInbox);
    ASSERT_FALSE(answer.empty()) << subject;
    EXPECT_EQ(nlohmann::json::parse(answer).value("name", ""), "ZeroConfig") << subject;
  }
}

// Beyond discovery a monitor may neither ask nor change anything, nor read
// what is meant for others.
TEST_F(RegistryPermissionsTest, AMonitorReachesNothingElse) {
  const struct {
    bool publish;
    std::string subject;
    bool permitted;
  } cases[] = {
      {true, ServiceApiSubject("PING"), true},
      {true, ServiceApiSubject("STATS.ZeroConfig"), true},
      {false, Inbox("monitor.x"), true},
      {true, ORVA::ZeroConfig::kQuerySubject, false},
      {true, ORVA::ZeroConfig::kTypesSubject, false},
      {true, ORVA::ZeroConfig::kAnnounceSubject, false},
      {true, ORVA::ZeroConfig::kWithdrawSubject, false},
      {true, ORVA::ZeroConfig::kWatchSyncSubject, false},
      {true, ORVA::ZeroConfig::RegistryKeySubject("x"), false},
      {true, "$JS.API.INFO", false},
      {true, Inbox("app.x"), false},
      {false, ORVA::ZeroConfig::kWatchBeatSubject, false},
      {false, ServiceSubject(">"), false},
      {false, ServiceApiSubject(">"), false},
      {false, Inbox(">"), false},
  };
  for (const auto& check : cases) {
    EXPECT_EQ(Permitted(bus_, "monitor", kMonitorInbox.c_str(), check.publish, check.subject),
              check.permitted)
        << (check.publish ? "publish " : "subscribe ") << check.subject;
  }
}

}  // namespace
}  // namespace zeroconfig::testing
