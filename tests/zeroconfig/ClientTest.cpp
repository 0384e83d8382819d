// Clients of their own buses side by side in one process: each configured by
// its options alone, on a connection of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/BusProtocol.h"
#include "support/ChildExit.h"
#include "support/Eventually.h"
#include "support/NatsServer.h"
#include "support/ProcessUsage.h"
#include "support/Responder.h"
#include "support/ScopedBusUrl.h"
#include "support/ScopedTimeOut.h"
#include "support/ScopedVariable.h"
#include "support/Subjects.h"
#include "zeroconfig/Client.h"

namespace zeroconfig::testing {
namespace {

using ORVA::ZeroConfig::Client;
using ORVA::ZeroConfig::ClientOptions;
using ORVA::ZeroConfig::QueryOutcome;
using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ZeroConfig;
using namespace std::chrono_literals;

using ORVA::ZeroConfig::kConfirmSubject;
using ORVA::ZeroConfig::kQuerySubject;
constexpr char kType[] = "orva,Kelvo";

// An answer of one node named `name`.
std::string AnswerNaming(const std::string& name) {
  // The name goes into the JSON as it stands, so it must not hold a quote or a backslash. Node is
  // a lone object here, which decodes to one record just as a one-element array does.
  return R"({"ZeroConfig":{"Node":{"ServiceName":")" + name + R"("}}})";
}

// A server whose service answers every query with one node named `name`
// and records the confirm commands it gets.
struct NamedBus {
  explicit NamedBus(const std::string& name)
      : service(server.url(), kQuerySubject, Responder::Answer(AnswerNaming(name))),
        confirms(server.url(), kConfirmSubject, Responder::Silent()) {}

  // Declared first because members are built in this order: the server is up before the responders
  // connect to its URL, and it is destroyed after them.
  NatsServer server;
  Responder service;
  Responder confirms;
};

ClientOptions On(const NatsServer& server) {
  ClientOptions options;
  options.Urls = server.url();
  return options;
}

// The names of the nodes `client` finds, and how its query ended.
struct Found {
  std::vector<std::string> names;
  QueryOutcome outcome = QueryOutcome::Answered;
};
Found Ask(Client& client) {
  std::vector<ServiceNode> nodes;
  Found found;
  client.Query(kType, nodes, found.outcome);
  for (const ServiceNode& node : nodes) found.names.push_back(node.ServiceName);
  return found;
}

using Names = std::vector<std::string>;

// Three buses run at once: one for each client, and a third that the environment names and no
// client may touch. Each service answers with a different node name, so an answer tells which bus
// it came from.
TEST(ClientTest, ClientsOfTwoBusesReachOnlyTheirOwnWhateverTheEnvironmentNames) {
  NamedBus first("first");
  NamedBus second("second");
  NamedBus elsewhere("elsewhere");
  const ScopedBusUrl bus_url(elsewhere.server.url());
  Client one(On(first.server));
  // A prefix the service would not answer: a client that read it now would
  // fail, one made before reads nothing more.
  const ScopedVariable inbox_prefix("ORVA_BUS_INBOX_PREFIX", BesideInbox("_elsewhere"));
  ClientOptions second_options = On(second.server);
  second_options.InboxPrefix = Inbox("second");
  Client two(second_options);
  EXPECT_EQ(Ask(one).names, Names{"first"});
  EXPECT_EQ(Ask(two).names, Names{"second"});
  // Starts at a value the check below does not accept, so Confirm has to write it.
  QueryOutcome outcome = QueryOutcome::NoBus;
  EXPECT_TRUE(one.Confirm(outcome));
  EXPECT_EQ(outcome, QueryOutcome::Answered);
  EXPECT_TRUE(first.confirms.WaitForMessages(1, 5000));

  // The listing shows subscriptions as JSON strings. The quote in front of the prefix ties the
  // match to the start of a subject.
  EXPECT_TRUE(second.server.Monitor("/connz?subs=1").find('"' + Inbox("second.")) !=
              std::string::npos)
      << "the answers come back under the client's own prefix";
  EXPECT_EQ(first.service.Received().size(), 1U);
  EXPECT_EQ(second.service.Received().size(), 1U);
  EXPECT_EQ(second.confirms.Received().size(), 0U);
  EXPECT_EQ(elsewhere.service.Received().size(), 0U);
  EXPECT_EQ(elsewhere.server.ConnectionsOf("ZC.Client"), 0);

  // The static calls still follow the environment, prefix included.
  std::vector<ServiceNode> nodes;
  ZeroConfig::Query(kType, nodes, outcome);
  EXPECT_EQ(outcome, QueryOutcome::InvalidEndpoint);
  // The refusal names the variable here, whereas a bad prefix given through ClientOptions is
  // reported as "inbox prefix".
  EXPECT_EQ(ZeroConfig::LastRefusal(),
            "ORVA_BUS_INBOX_PREFIX \"" + BesideInbox("_elsewhere") + "\"");
}

TEST(ClientTest, AnInboxPrefixTheServiceWouldNotAnswerEndsEveryCallAtOnce) {
  NamedBus bus("n");
  ClientOptions options = On(bus.server);
  options.InboxPrefix = BesideInbox("_mine");
  Client client(options);
  EXPECT_EQ(Ask(client).outcome, QueryOutcome::InvalidEndpoint);
  EXPECT_EQ(ZeroConfig::LastRefusal(), "inbox prefix \"" + BesideInbox("_mine") + "\"");
  EXPECT_EQ(bus.server.ConnectionsOf("ZC.Client"), 0) << "nothing is dialled";
}

TEST(ClientTest, EachClientWaitsItsOwnTimeOut) {
  // The times are staggered: 100 for the global time-out, 300 ms for the impatient client, 600 ms
  // for the slow answer and 5 s for the patient client. The slow answer misses the first two and
  // fits well inside the last.
  const ScopedTimeOut global(100);
  NatsServer silent_server;
  // Subscribed but mute. With no subscriber at all, NATS can report at once that nobody responds,
  // and the query would not have to wait.
  const Responder silent(silent_server.url(), kQuerySubject, Responder::Silent());
  // Answers after longer than the global time-out and the short client's.
  NatsServer slow_server;
  const Responder slow(slow_server.url(), kQuerySubject, [](const ReceivedMessage&) {
    std::this_thread::sleep_for(600ms);
    return std::optional<std::string>(AnswerNaming("slow"));
  });

  ClientOptions short_options = On(silent_server);
  short_options.Timeout = 300ms;
  Client impatient(short_options);
  ClientOptions long_options = On(slow_server);
  long_options.Timeout = 5s;
  Client patient(long_options);

  // Runs on a thread of its own so that both clients wait at the same time and the short time-out
  // expires during the long wait. The get() below ends the use of patient before it goes out of
  // scope.
  auto answered = std::async(std::launch::async, [&patient] { return Ask(patient); });
  EXPECT_EQ(Ask(impatient).outcome, QueryOutcome::TimedOut);
  const Found found = answered.get();
  EXPECT_EQ(found.outcome, QueryOutcome::Answered);
  EXPECT_EQ(found.names, Names{"slow"});

  // Without a time-out of its own a client takes the global one at each call.
  Client following(On(slow_server));
  EXPECT_EQ(Ask(following).outcome, QueryOutcome::TimedOut);
}

TEST(ClientTest, TheConnectionCarriesTheClientsName) {
  NamedBus bus("n");
  const struct {
    const char* name;
    // The name as the server lists it: the quote, the backslash and the tab each turn into one
    // question mark, while spaces stay.
    const char* shown;
  } cases[] = {
      {"inventory reader", "inventory reader"},
      {"quote\" backslash\\ tab\t", "quote? backslash? tab?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientOptions options = On(bus.server);
    options.Name = c.name;
    Client client(options);
    // An answered query proves that the connection is up before the server's list is read. The
    // client lives until the end of the loop body, so its name is still listed.
    ASSERT_EQ(Ask(client).outcome, QueryOutcome::Answered);
    const std::vector<std::string> names = bus.server.ConnectionNames();
    EXPECT_NE(std::find(names.begin(), names.end(), c.shown), names.end());
  }
  Client unnamed(On(bus.server));
  ASSERT_EQ(Ask(unnamed).outcome, QueryOutcome::Answered);
  EXPECT_EQ(bus.server.ConnectionsOf("ZC.Client"), 1) << "the static calls' name";
}

TEST(ClientTest, ClientsMadeUsedAndDestroyedLeaveNoThreadDescriptorOrConnection) {
  constexpr int kClients = 200;
  NamedBus bus("n");
  {
    // The first connection starts nats.c's threads of its own, which stay.
    Client first(On(bus.server));
    ASSERT_EQ(Ask(first).outcome, QueryOutcome::Answered);
  }
  // Waits until the first connection is gone, so that the baselines below include the library's
  // lasting threads but no live client.
  ASSERT_TRUE(Eventually([&] { return bus.server.ConnectionsOf("ZC.Client") == 0; }, 10s));
  const std::size_t fds = OpenFileDescriptors();
  const std::size_t threads = ThreadCount();

  std::vector<std::unique_ptr<Client>> clients;
  // All clients stay alive together, so two of them sharing a connection would show as a count
  // below 200.
  for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Client>(On(bus.server)));
  for (const auto& client : clients) {
    ASSERT_EQ(Ask(*client).names, Names{"n"});
    EXPECT_TRUE(client->Confirm());
  }
  EXPECT_EQ(bus.server.ConnectionsOf("ZC.Client"), kClients) << "one connection a client";
  clients.clear();

  EXPECT_TRUE(Eventually([&] { return bus.server.ConnectionsOf("ZC.Client") == 0; }, 10s));
  // The result is not checked here because the two comparisons below print the actual numbers if
  // the wait runs out.
  Eventually([&] { return OpenFileDescriptors() <= fds && ThreadCount() <= threads; }, 10s);
  EXPECT_EQ(OpenFileDescriptors(), fds);
  EXPECT_EQ(ThreadCount(), threads);
}

TEST(ClientTest, AForkedChildsClientsQueryTheirBuses) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer starts no threads after a fork";
#endif
  NamedBus first("first");
  NamedBus second("second");
  Client inherited(On(first.server));
  ASSERT_EQ(Ask(inherited).names, Names{"first"});
  // Read after the first query, so the parent's own connection is already in the count.
  const long before = first.server.TotalConnections();

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only the forking thread exists here: no gtest assertions, no exit
    // handlers; the exit status tells.
    if (Ask(inherited).names != Names{"first"}) _exit(1);
    Client own(On(second.server));
    if (Ask(own).names != Names{"second"}) _exit(2);
    _exit(0);
  }
  EXPECT_EQ(ExitStatusOf(child), 0) << "1: the inherited client failed, 2: the child's own";
  // The child has ended by now. Its query through the inherited client adds one connection here,
  // while its own client dials the second server and does not count.
  EXPECT_EQ(first.server.TotalConnections(), before + 1) << "the child dialled its own";
  EXPECT_EQ(Ask(inherited).names, Names{"first"});
  EXPECT_EQ(first.server.TotalConnections(), before + 1) << "the parent kept its connection";
}

}  // namespace
}  // namespace zeroconfig::testing
