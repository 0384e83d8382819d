/*
 * Drives ZeroConfig's queries and Confirm over a bus server shared by the whole suite, with
 * Responder objects playing the service. The fixture sets process-wide state once, the bus URL in
 * the environment and the default time-out; a test that needs other values holds a ScopedBusUrl or
 * ScopedTimeOut while it needs them. A test creates its responder before it calls the library,
 * since a query that nobody listens for ends as NoService. It then compares the returned count,
 * the caller's node list and the messages the responder recorded.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protocol/BusProtocol.h"
#include "servicebus/Client.h"
#include "support/NatsServer.h"
#include "support/QueryRequests.h"
#include "support/Responder.h"
#include "support/ScopedBusUrl.h"
#include "support/ScopedTimeOut.h"
#include "support/UnreadableText.h"
#include "zeroconfig/ZeroConfig.h"

namespace {

using ORVA::ServiceBus::Controller::Client;
using ORVA::ZeroConfig::QueryOutcome;
using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ServiceTypeID;
using ORVA::ZeroConfig::ZeroConfig;
using zeroconfig::testing::NatsServer;
using zeroconfig::testing::QueryRequest;
using zeroconfig::testing::ReceivedMessage;
using zeroconfig::testing::RequestedType;
using zeroconfig::testing::Responder;
using zeroconfig::testing::ScopedBusUrl;
using zeroconfig::testing::ScopedTimeOut;
using zeroconfig::testing::UnreadableText;
using zeroconfig::testing::UnusedLoopbackPort;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Milliseconds. This is both the suite's default time-out and the basis of the silent responder's
// bounds, 298 ms up to but not including 1300 ms, so a change here moves them too.
constexpr int kTestTimeOut = 300;
// Has to stay well below the 5000 ms time-out that the fast cases set, or a call that waited its
// time-out out would still count as fast.
constexpr milliseconds kFast(1000);  // "at once", generously
using ORVA::ZeroConfig::kConfirmSubject;
using ORVA::ZeroConfig::kQuerySubject;

milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// One node of an answer. A node without display text shows its host name.
struct Node {
  std::string name;
  bool local = false;
};

std::string AnswerOf(const std::vector<Node>& nodes) {
  std::string answer = "{\"ZeroConfig\":{\"Node\":[";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i != 0) answer += ',';
    answer += "{\"ServiceName\":\"" + nodes[i].name +
              "\",\"ServiceType\":\"orva,Kelvo\",\"HostName\":\"host-" + nodes[i].name +
              "\",\"DisplayText\":\"\",\"IPAddress\":\"10.0.0." + std::to_string(i + 1) +
              "\",\"TCPPort\":\"104\",\"Message\":\"m\",\"IsLocal\":" +
              (nodes[i].local ? "true" : "false") + ",\"IsOnline\":true}";
  }
  return answer + "]}}";
}

// A node as it stands in the caller's list before a query. Only the name and IsLocal are set,
// because the filters are checked by IsLocal and the results by name.
ServiceNode Entry(const std::string& name, bool local) {
  ServiceNode node;
  node.ServiceName = name;
  node.IsLocal = local;
  return node;
}

// Keeps order and duplicates, so one comparison of the result checks membership, count and order
// together.
std::vector<std::string> Names(const std::vector<ServiceNode>& nodes) {
  std::vector<std::string> names;
  names.reserve(nodes.size());
  for (const ServiceNode& node : nodes) names.push_back(node.ServiceName);
  return names;
}

// One server for the test process; ORVA_BUS_URL points the library at it,
// and the time-out is short so that silent peers cost little.
class ZeroConfigTest : public ::testing::Test {
 protected:
  // The server has to run before its URL can be read. The last argument of setenv replaces a value
  // that the process inherited, so the tests don't reach a bus set up outside them.
  static void SetUpTestSuite() {
    server_ = std::make_unique<NatsServer>();
    setenv("ORVA_BUS_URL", server_->url().c_str(), 1);
    Client::gDefMSTimeOut = kTestTimeOut;
  }
  // Ends the server with the suite instead of leaving it to the destruction of static objects at
  // process exit.
  static void TearDownTestSuite() { server_.reset(); }

  static inline std::unique_ptr<NatsServer> server_;
};

TEST_F(ZeroConfigTest, QueryAsksZeroConfigAndAppendsTheAnsweredNodes) {
  const Responder peer(server_->url(), kQuerySubject,
                       Responder::Answer(AnswerOf({{"a", true}, {"b", false}})));
  std::vector<ServiceNode> nodes;
  // The list starts empty, so the count is simply the two answered nodes; QueryCountsTheWholeList
  // covers a list that already has entries.
  EXPECT_EQ(ZeroConfig::Query(ServiceTypeID::Kelvo, nodes), 2);

  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].ServiceName, "a");
  EXPECT_EQ(nodes[0].DisplayText, "host-a");
  EXPECT_EQ(nodes[0].IPAddress, "10.0.0.1");
  EXPECT_EQ(nodes[0].TCPPort, 104);
  EXPECT_TRUE(nodes[0].IsLocal);
  EXPECT_EQ(nodes[1].ServiceName, "b");
  EXPECT_FALSE(nodes[1].IsLocal);

  const std::vector<ReceivedMessage> received = peer.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].subject, kQuerySubject);
  EXPECT_EQ(received[0].payload, QueryRequest("orva,Kelvo"));
  EXPECT_EQ(received[0].Header("Orva-Source"), "ZC.Client");
  // The asker's machine, against which the service marks its nodes local.
  char host[256] = {};
  // One byte less than the buffer is offered, so the last zero byte stays in place and the name is
  // terminated even if it was cut to fit.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(received[0].Header("Orva-Host"), host);
}

TEST_F(ZeroConfigTest, QueryCountsTheWholeList) {
  const Responder peer(server_->url(), kQuerySubject,
                       Responder::Answer(AnswerOf({{"new1"}, {"new2"}})));
  std::vector<ServiceNode> nodes = {Entry("old1", true), Entry("old2", false), Entry("old3", true)};
  // The result is the size of the list after the call, 3 old entries plus 2 new ones, and not the
  // number of nodes that were added.
  EXPECT_EQ(ZeroConfig::Query(ServiceTypeID::Drevo, nodes), 5);
  EXPECT_EQ(Names(nodes), (std::vector<std::string>{"old1", "old2", "old3", "new1", "new2"}));
}

TEST_F(ZeroConfigTest, ServiceTypeReachesThePeerEscapedAndInTheCodePage) {
  // An empty answer is enough, as only the requests are examined, and it spares each query the
  // wait for the time-out.
  const Responder peer(server_->url(), kQuerySubject, Responder::Answer(""));
  // Each row gives the UTF-8 text passed in and the bytes expected inside the JSON request, where
  // the slash is escaped too. The literals with "Gr" are split before the "e" because a hex escape
  // takes in every hex digit that follows, and "e" is one.
  const struct {
    std::string_view service_type;
    std::string_view sent;
  } cases[] = {
      {"orva-Mabri,Hardware", "orva-Mabri,Hardware"},
      {"say \"hi\" C:\\dir/x", "say \\\"hi\\\" C:\\\\dir\\/x"},
      {"tab\there\nnext", "tab\\there\\nnext"},
      {"Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac",
       "Gr\xfc\xdf"
       "e \x80"},                          // ü ß € in Windows-1252
      {"\xe6\x97\xa5\xe6\x9c\xac", "??"},  // not in the code page
      {"", ""},
  };
  for (const auto& c : cases) {
    std::vector<ServiceNode> nodes;
    ZeroConfig::Query(c.service_type, nodes);
  }
  const std::vector<ReceivedMessage> received = peer.Received();
  // The queries run one after another, so message i belongs to case i. The assertion stops the
  // test before the loop could index past the cases.
  ASSERT_EQ(received.size(), std::size(cases));
  for (std::size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i].payload, QueryRequest(cases[i].sent)) << cases[i].service_type;
  }
}

TEST_F(ZeroConfigTest, LocalAndRemoteQueriesFilterTheWholeListInOrder) {
  enum class Kind { Local, Remote };
  const struct {
    const char* label;
    Kind kind;
    // The list before the call is filtered along with the answer. In the third case l1 and r1 are
    // there, r2, l2 and l3 arrive, and QueryLocal leaves l1, l2, l3 and returns 3.
    std::vector<ServiceNode> before;
    std::vector<Node> answer;
    std::vector<std::string> after;
  } cases[] = {
      {"adjacent remote entries all go",
       Kind::Local,
       {Entry("r1", false), Entry("r2", false), Entry("l1", true)},
       {},
       {"l1"}},
      {"empty answer still filters",
       Kind::Remote,
       {Entry("l1", true), Entry("r1", false)},
       {},
       {"r1"}},
      {"old and new entries keep their order",
       Kind::Local,
       {Entry("l1", true), Entry("r1", false)},
       {{"r2", false}, {"l2", true}, {"l3", true}},
       {"l1", "l2", "l3"}},
      {"remote only", Kind::Remote, {}, {{"l1", true}, {"r1", false}, {"r2", false}}, {"r1", "r2"}},
      {"nothing survives", Kind::Local, {Entry("r1", false)}, {{"r2", false}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Created anew for each case and destroyed at its end, so one case's responder can't answer
    // the next case's query. A case without nodes sends an empty payload, not a JSON document with
    // an empty list.
    const Responder peer(server_->url(), kQuerySubject,
                         Responder::Answer(c.answer.empty() ? "" : AnswerOf(c.answer)));
    std::vector<ServiceNode> nodes = c.before;
    const std::int32_t count = c.kind == Kind::Local
                                   ? ZeroConfig::QueryLocal(ServiceTypeID::Quam, nodes)
                                   : ZeroConfig::QueryRemote(ServiceTypeID::Quam, nodes);
    EXPECT_EQ(count, static_cast<std::int32_t>(c.after.size()));
    EXPECT_EQ(Names(nodes), c.after);
  }
}

TEST_F(ZeroConfigTest, WithoutAnAnswerQueryGivesZeroAndLeavesTheList) {
  enum class Peer { None, NoBus, InvalidUrl, Silent, EmptyAnswer };
  const struct {
    const char* label;
    Peer peer;
    // Cases that must end early get 5000 ms, so that waiting for the time-out would break the
    // kFast bound. Only the silent responder is meant to use its time up.
    int time_out;
    QueryOutcome outcome;
  } cases[] = {
      {"no bus at all", Peer::NoBus, 5000, QueryOutcome::NoBus},
      {"an invalid URL", Peer::InvalidUrl, 5000, QueryOutcome::InvalidEndpoint},
      {"no responder", Peer::None, 5000, QueryOutcome::NoService},
      {"empty answer", Peer::EmptyAnswer, 5000, QueryOutcome::Answered},
      {"silent responder", Peer::Silent, kTestTimeOut, QueryOutcome::TimedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ScopedTimeOut time_out(c.time_out);
    // Optional, so that only two of the cases replace the URL; the replacement ends with the
    // iteration, before the next case needs the server.
    std::optional<ScopedBusUrl> no_bus;
    if (c.peer == Peer::NoBus) {
      no_bus.emplace("nats://127.0.0.1:" + std::to_string(UnusedLoopbackPort()));
    } else if (c.peer == Peer::InvalidUrl) {
      // The port is that of the running server, so the scheme alone is what makes this endpoint
      // invalid.
      no_bus.emplace("tsl://127.0.0.1:" + std::to_string(server_->port()));
    }
    // Stays empty for Peer::None, which leaves the bus reachable but the query subject without a
    // subscriber.
    std::optional<Responder> peer;
    if (c.peer == Peer::Silent) peer.emplace(server_->url(), kQuerySubject, Responder::Silent());
    if (c.peer == Peer::EmptyAnswer) {
      peer.emplace(server_->url(), kQuerySubject, Responder::Answer(""));
    }

    std::vector<ServiceNode> nodes = {Entry("kept1", false), Entry("kept2", true)};
    const auto start = Clock::now();
    // No case expects BusFailed, so a call that left the outcome unwritten would fail the
    // comparison below.
    QueryOutcome outcome = QueryOutcome::BusFailed;
    // Zero is returned although the list still holds two entries. The empty answer gives zero as
    // well, even though its outcome is Answered, so the count alone doesn't tell these cases
    // apart.
    EXPECT_EQ(ZeroConfig::Query(ServiceTypeID::Silbo, nodes, outcome), 0);
    const milliseconds elapsed = Since(start);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(Names(nodes), (std::vector<std::string>{"kept1", "kept2"}));
    if (c.peer == Peer::Silent) {
      // Since drops fractions of a millisecond, so a wait of 299.9 ms reads as 299; the allowance
      // of 2 ms covers such rounding.
      EXPECT_GE(elapsed, milliseconds(kTestTimeOut - 2));
      EXPECT_LT(elapsed, milliseconds(kTestTimeOut) + kFast);
    } else {
      EXPECT_LT(elapsed, kFast);
    }
  }
}

// A service that cannot send the type's nodes in one bus message says so;
// only a refusal of a known kind and form counts as one.
TEST_F(ZeroConfigTest, ARefusedAnswerIsToldFromNoNodes) {
  // The refusal text names the limit that applied: 9013 bytes against MaxPayload 4096, or against
  // MaxAnswer 8192 when that field is present. The last three rows have an unknown kind, a
  // negative size and missing fields; each counts as an answer without nodes.
  const struct {
    const char* answer;
    QueryOutcome outcome;
    const char* refusal;
  } cases[] = {
      {R"({"Refused":"AnswerTooLarge","Nodes":40,"Bytes":9013,"MaxPayload":4096})",
       QueryOutcome::AnswerTooLarge,
       "answer of 40 nodes in 9013 bytes, more than the bus's maximum message size of 4096 "
       "bytes"},
      {R"({"Refused":"AnswerTooLarge","Nodes":40,"Bytes":9013,"MaxPayload":4096,"MaxAnswer":8192})",
       QueryOutcome::AnswerTooLarge,
       "answer of 40 nodes in 9013 bytes, more than the largest answer in parts, 8192 bytes"},
      {R"({"Refused":"Unknown","Nodes":40,"Bytes":9013,"MaxPayload":4096})", QueryOutcome::Answered,
       ""},
      {R"({"Refused":"AnswerTooLarge","Nodes":40,"Bytes":-1,"MaxPayload":4096})",
       QueryOutcome::Answered, ""},
      {R"({"Refused":"AnswerTooLarge","Nodes":40})", QueryOutcome::Answered, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const Responder peer(server_->url(), kQuerySubject, Responder::Answer(c.answer));
    std::vector<ServiceNode> nodes = {Entry("kept", true)};
    QueryOutcome outcome = QueryOutcome::BusFailed;
    const std::int32_t count = ZeroConfig::Query(ServiceTypeID::Kelvo, nodes, outcome);
    EXPECT_EQ(outcome, c.outcome);
    // The later rows expect an empty text after earlier ones set it, so this also checks that a
    // refusal doesn't linger past the next answered query.
    EXPECT_EQ(ZeroConfig::LastRefusal(), c.refusal);
    // An answered query counts the whole list, here the one kept entry, while a refused one gives
    // 0 although the entry is still there.
    EXPECT_EQ(count, c.outcome == QueryOutcome::Answered ? 1 : 0);
    EXPECT_EQ(Names(nodes), std::vector<std::string>{"kept"});
  }
}

// The filtering forms pass the outcome on and still filter the whole list.
TEST_F(ZeroConfigTest, FilteringQueriesTellTheOutcome) {
  const Responder peer(server_->url(), kQuerySubject, Responder::Answer(AnswerOf({{"new"}})));
  std::vector<ServiceNode> nodes = {Entry("kept", true)};
  QueryOutcome outcome = QueryOutcome::BusFailed;
  // The answered node has IsLocal false by default, so it is appended and then filtered out again,
  // leaving only "kept".
  EXPECT_EQ(ZeroConfig::QueryLocal("type", nodes, outcome), 1);
  EXPECT_EQ(outcome, QueryOutcome::Answered);
  const ScopedBusUrl no_bus("nats://127.0.0.1:" + std::to_string(UnusedLoopbackPort()));
  // With no bus nothing is added, yet the filter still runs: "kept" is local, so QueryRemote
  // removes it and the list ends up empty.
  EXPECT_EQ(ZeroConfig::QueryRemote("type", nodes, outcome), 0);
  EXPECT_EQ(outcome, QueryOutcome::NoBus);
  EXPECT_TRUE(nodes.empty());
}

TEST_F(ZeroConfigTest, LateAnswerNeverLeaksIntoTheNextQuery) {
  // Declared before the responder, whose callback refers to the future. Destruction runs in
  // reverse order, so the callback's target outlives the responder.
  std::promise<void> first_over;
  const std::shared_future<void> first_over_seen = first_over.get_future().share();
  const Responder peer(server_->url(), kQuerySubject, [&](const ReceivedMessage& request) {
    if (RequestedType(request) == "first") {
      // Holds the first answer back until the first query has given up. The limit of 5 seconds
      // keeps the responder from blocking for good if the test never gets to set_value.
      first_over_seen.wait_for(std::chrono::seconds(5));
      return std::optional<std::string>(AnswerOf({{"late"}}));
    }
    return std::optional<std::string>(AnswerOf({{"fresh1"}, {"fresh2"}}));
  });

  std::vector<ServiceNode> nodes;
  EXPECT_EQ(ZeroConfig::Query("first", nodes), 0);
  // Releases the late answer just before the second query, so both answers may be under way
  // together. Only fresh1 and fresh2 may reach the list.
  first_over.set_value();
  EXPECT_EQ(ZeroConfig::Query("second", nodes), 2);
  EXPECT_EQ(Names(nodes), (std::vector<std::string>{"fresh1", "fresh2"}));
}

TEST_F(ZeroConfigTest, InvalidAnswerThrowsAndLeavesTheList) {
  const Responder peer(server_->url(), kQuerySubject, Responder::Answer("{\"ZeroConfig\": ["));
  std::vector<ServiceNode> nodes = {Entry("kept", true)};
  // The answer is cut off inside an array. The entry that remains shows that a failed parse leaves
  // the caller's list as it was.
  EXPECT_THROW(ZeroConfig::Query(ServiceTypeID::Nerat, nodes), std::exception);
  EXPECT_EQ(Names(nodes), std::vector<std::string>{"kept"});
}

// A service type of 1 GiB or more is refused before a byte of it is read
// (it cannot be read at all) and before anything is sent.
TEST_F(ZeroConfigTest, ServiceTypeOfAGibibyteIsRefusedUnsent) {
  const Responder peer(server_->url(), kQuerySubject, Responder::Answer(AnswerOf({{"a"}})));
  const UnreadableText service_type(std::size_t{1} << 30);
  std::vector<ServiceNode> nodes = {Entry("kept", true)};
  EXPECT_THROW(ZeroConfig::Query(service_type.view(), nodes), std::length_error);
  EXPECT_THROW(ZeroConfig::QueryLocal(service_type.view(), nodes), std::length_error);
  EXPECT_EQ(Names(nodes), std::vector<std::string>{"kept"});
  // Returns 2, "kept" plus the answered "a", which also shows that the library still works after
  // the two refusals.
  EXPECT_EQ(ZeroConfig::Query("after", nodes), 2);  // the bus saw this one only
  ASSERT_EQ(peer.Received().size(), 1u);
  EXPECT_EQ(peer.Received()[0].payload, QueryRequest("after"));
}

TEST_F(ZeroConfigTest, ConfirmSendsTheCommand) {
  const Responder peer(server_->url(), kConfirmSubject, Responder::Silent());
  ZeroConfig::Confirm();
  // The return of Confirm doesn't show that the responder has recorded the message, so the test
  // waits for it before reading.
  ASSERT_TRUE(peer.WaitForMessages(1, 5000));
  const ReceivedMessage received = peer.Received().at(0);
  EXPECT_EQ(received.subject, kConfirmSubject);
  // Compared byte for byte, including the CRLF line ends and the spaces around the colon.
  EXPECT_EQ(received.payload, "{\r\n  \"Command\" : 7520\r\n}");
  EXPECT_EQ(received.Header("Orva-Source"), "ZC.Client");
}

TEST_F(ZeroConfigTest, ConfirmEndsAtOnceWithoutService) {
  // A long time-out, so that a Confirm that waited for an answer would exceed kFast.
  const ScopedTimeOut time_out(5000);
  auto start = Clock::now();
  ZeroConfig::Confirm();  // a bus, but nobody listening
  EXPECT_LT(Since(start), kFast);

  const ScopedBusUrl no_bus("nats://127.0.0.1:" + std::to_string(UnusedLoopbackPort()));
  start = Clock::now();
  // The send fails here, and Confirm does not pass its outcome on.
  EXPECT_TRUE(ZeroConfig::Confirm());
  EXPECT_LT(Since(start), kFast);
  // Starts from a value the call must overwrite. The return value is true even without a bus, so
  // the outcome is where a caller learns of the failure.
  QueryOutcome outcome = QueryOutcome::Answered;
  EXPECT_TRUE(ZeroConfig::Confirm(outcome));
  EXPECT_EQ(outcome, QueryOutcome::NoBus);
}

TEST_F(ZeroConfigTest, ConcurrentQueriesGetTheirOwnAnswers) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 20;
  // Thread t asks for "type-t" and is answered with t % 4 + 1 nodes named after it.
  const Responder peer(server_->url(), kQuerySubject, [](const ReceivedMessage& request) {
    const std::string type = RequestedType(request);
    // Reads the number after the dash: "type-7" gives 7 % 4 + 1 = 4 nodes, "type-7#0" to
    // "type-7#3". The threads work out the same names for themselves, so an answer delivered to
    // the wrong thread shows up as a mismatch.
    const int count = std::atoi(type.c_str() + type.find('-') + 1) % 4 + 1;
    std::vector<Node> nodes;
    for (int i = 0; i < count; ++i) nodes.push_back({type + "#" + std::to_string(i), i % 2 == 0});
    return std::optional<std::string>(AnswerOf(nodes));
  });
  const ScopedTimeOut time_out(5000);

  // Sized before the first thread starts and not resized afterwards, so each thread can write its
  // own element without a lock.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      const std::string type = "type-" + std::to_string(t);
      std::vector<std::string> expected;
      for (int i = 0; i < t % 4 + 1; ++i) expected.push_back(type + "#" + std::to_string(i));
      // A thread stops at its first mismatch, which keeps that message instead of overwriting it.
      for (int round = 0; round < kRounds && failures[t].empty(); ++round) {
        std::vector<ServiceNode> nodes;
        const std::int32_t count = ZeroConfig::Query(type, nodes);
        if (count != static_cast<std::int32_t>(expected.size()) || Names(nodes) != expected) {
          failures[t] = type + " round " + std::to_string(round) + " got " + std::to_string(count);
        }
      }
    });
  }
  // All threads have to end before their results are read here and before the vector they refer to
  // goes away.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  // One request for each query, 16 * 20 = 320. A resent or lost request would change the number,
  // and so would a thread that stopped early.
  EXPECT_EQ(peer.Received().size(), static_cast<std::size_t>(kThreads * kRounds));
}

}  // namespace
