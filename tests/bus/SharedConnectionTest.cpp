// The process's one bus connection, shared by every call: counted on the
// server, across a restarted server, a changed endpoint, fork() and exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/BusProtocol.h"
#include "support/ChildExit.h"
#include "support/FakeServers.h"
#include "support/NatsServer.h"
#include "support/ProcessUsage.h"
#include "support/Responder.h"
#include "support/ScopedBusUrl.h"
#include "support/ScopedTimeOut.h"
#include "support/ToolProcess.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::testing {
namespace {

using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ZeroConfig;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using ORVA::ZeroConfig::kConfirmSubject;
using ORVA::ZeroConfig::kQuerySubject;
constexpr char kIdentity[] = "ZC.Client";

// An answer of `count` nodes "n0", "n1" ..., the even ones local.
std::string AnswerOf(int count) {
  std::string nodes;
  for (int i = 0; i < count; ++i) {
    nodes += std::string(i == 0 ? "" : ",") + R"({"ServiceName":"n)" + std::to_string(i) +
             R"(","IsLocal":")" + (i % 2 == 0 ? "true" : "false") + R"("})";
  }
  return R"({"ZeroConfig":{"Node":[)" + nodes + "]}}";
}

// The number of nodes a query finds.
std::int32_t QueryCount() {
  std::vector<ServiceNode> nodes;
  return ZeroConfig::Query("orva,Kelvo", nodes);
}

// How many of `server`'s connections are the library's.
long LibraryConnections(const NatsServer& server) { return server.ConnectionsOf(kIdentity); }

// Polls `done` for up to `patience`; true once it holds.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds patience = 10s) {
  for (const auto give_up = Clock::now() + patience; !done();) {
    if (Clock::now() > give_up) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A server with a ZeroConfig peer that answers `nodes` nodes and takes the
// confirm command, ORVA_BUS_URL pointing at it.
struct Bus {
  explicit Bus(int nodes = 3)
      : endpoint(server.url()),
        service(server.url(), kQuerySubject, Responder::Answer(AnswerOf(nodes))),
        confirm(server.url(), kConfirmSubject, Responder::Silent()) {}

  NatsServer server;
  ScopedBusUrl endpoint;
  Responder service;
  Responder confirm;
};

TEST(SharedConnectionTest, AThousandCallsOfEveryOperationUseOneConnection) {
  const Bus bus(3);
  const long before = bus.server.TotalConnections();
  const struct {
    const char* operation;
    std::function<bool()> call;
  } operations[] = {
      {"Query", [] { return QueryCount() == 3; }},
      {"QueryLocal",
       [] {
         std::vector<ServiceNode> nodes;
         return ZeroConfig::QueryLocal("orva,Kelvo", nodes) == 2;
       }},
      {"QueryRemote",
       [] {
         std::vector<ServiceNode> nodes;
         return ZeroConfig::QueryRemote("orva,Kelvo", nodes) == 1;
       }},
      {"Confirm", [] { return ZeroConfig::Confirm(); }},
  };
  for (const auto& operation : operations) {
    int wrong = 0;
    for (int i = 0; i < 1000; ++i) wrong += operation.call() ? 0 : 1;
    EXPECT_EQ(wrong, 0) << operation.operation;
  }
  EXPECT_TRUE(bus.confirm.WaitForMessages(1000, 10000));
  EXPECT_EQ(bus.service.Received().size(), 3000u);
  EXPECT_EQ(bus.server.TotalConnections(), before + 1);
  EXPECT_EQ(LibraryConnections(bus.server), 1);
}

TEST(SharedConnectionTest, ARestartedServerServesTheNextCall) {
  NatsServer server;
  const ScopedBusUrl endpoint(server.url());
  std::optional<Responder> service(std::in_place, server.url(), kQuerySubject,
                                   Responder::Answer(AnswerOf(1)));
  ASSERT_EQ(QueryCount(), 1);

  for (int restart = 0; restart < 3; ++restart) {
    SCOPED_TRACE("restart " + std::to_string(restart));
    service.reset();
    server.Restart();
    service.emplace(server.url(), kQuerySubject, Responder::Answer(AnswerOf(2)));
    EXPECT_EQ(QueryCount(), 2);
    EXPECT_EQ(QueryCount(), 2);
    EXPECT_EQ(LibraryConnections(server), 1);
  }
}

// A network that fails without closing anything: the connection is found
// dead by its pings within seconds, and a later call dials anew and reaches
// the next endpoint of the list.
TEST(SharedConnectionTest, AConnectionCutSilentlyIsGivenUpAndTheNextEndpointServes) {
  NatsServer server;
  const Responder service(server.url(), kQuerySubject, Responder::Answer(AnswerOf(2)));
  CuttableRelay relay(server.port());
  const ScopedBusUrl endpoints("nats://127.0.0.1:" + std::to_string(relay.port()) + "," +
                               server.url());
  const ScopedTimeOut time_out(1000);
  ASSERT_EQ(QueryCount(), 2);

  relay.Cut();
  EXPECT_EQ(QueryCount(), 0);
  EXPECT_TRUE(Eventually([] { return QueryCount() == 2; }, 30s));
}

TEST(SharedConnectionTest, AChangedEndpointIsReachedAndTheOldConnectionCloses) {
  NatsServer first;
  NatsServer second;
  const Responder first_service(first.url(), kQuerySubject, Responder::Answer(AnswerOf(1)));
  const Responder second_service(second.url(), kQuerySubject, Responder::Answer(AnswerOf(2)));

  {
    const ScopedBusUrl endpoint(first.url());
    ASSERT_EQ(QueryCount(), 1);
    EXPECT_EQ(LibraryConnections(first), 1);
  }
  {
    const ScopedBusUrl endpoint(second.url());
    EXPECT_EQ(QueryCount(), 2);
    EXPECT_EQ(LibraryConnections(second), 1);
    EXPECT_TRUE(Eventually([&] { return LibraryConnections(first) == 0; }));
  }

  // Going back and forth leaves no pile of connections behind: one at a time.
  for (int round = 0; round < 10; ++round) {
    const ScopedBusUrl endpoint(round % 2 == 0 ? first.url() : second.url());
    EXPECT_EQ(QueryCount(), round % 2 == 0 ? 1 : 2) << "round " << round;
  }
  EXPECT_TRUE(Eventually(
      [&] { return LibraryConnections(first) == 0 && LibraryConnections(second) == 1; }));
}

TEST(SharedConnectionTest, AForkedChildDialsItsOwnConnectionAndTheParentKeepsItsOwn) {
  const Bus bus(2);
  ASSERT_EQ(QueryCount(), 2);
  const long before = bus.server.TotalConnections();

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only the forking thread exists here: no gtest assertions, no exit
    // handlers; the exit status tells. nats.c's own threads are missing
    // too, so the heap shows whether the child keeps what its calls used.
    constexpr int kCalls = 2000;
    constexpr std::size_t kHeapSlack = 64 * 1024;
    const bool first = QueryCount() == 2;
    const std::size_t heap = HeapBytesInUse();
    int answered = 0;
    for (int i = 0; i < kCalls; ++i) answered += QueryCount() == 2 ? 1 : 0;
    if (!first || answered != kCalls) _exit(1);
    _exit(HeapBytesInUse() < heap + kHeapSlack ? 0 : 2);
  }
  EXPECT_EQ(ExitStatusOf(child), 0) << "1: a call failed, 2: the heap grew";
  EXPECT_EQ(bus.server.TotalConnections(), before + 1);

  EXPECT_EQ(QueryCount(), 2);
  ZeroConfig::Confirm();
  EXPECT_EQ(bus.server.TotalConnections(), before + 1);
}

TEST(SharedConnectionTest, TheProcessEndsCleanlyWithTheConnectionOpen) {
  const Bus bus(2);
  for (const char* mode : {"idle", "busy"}) {
    SCOPED_TRACE(mode);
    const ToolProcess::Result result =
        ToolProcess::Run(ZEROCONFIG_EXIT_PROBE_PATH, {mode}, {"ORVA_BUS_URL=" + bus.server.url()});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "2\n");
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
}  // namespace zeroconfig::testing
