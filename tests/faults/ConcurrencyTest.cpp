// Many threads calling all four operations at once against one nats-server:
// every call gets exactly its own result, and all of them share one bus
// connection. CI runs this under ThreadSanitizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Answers.h"
#include "protocol/BusProtocol.h"
#include "support/NatsServer.h"
#include "support/NodeMatchers.h"
#include "support/QueryRequests.h"
#include "support/Responder.h"
#include "support/ScopedBusUrl.h"
#include "support/ScopedTimeOut.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::testing {
namespace {

using ORVA::ZeroConfig::ZeroConfig;

constexpr int kThreads = 32;
constexpr int kCallsPerThread = 200;

// What the service reports for "type-<t>": t % 4 + 1 nodes named after the type.
std::vector<ServiceNode> NodesOf(const std::string& type) {
  const int t = std::stoi(type.substr(type.find('-') + 1));
  std::vector<ServiceNode> nodes;
  for (int i = 0; i <= t % 4; ++i) nodes.push_back(MadeNode(type, static_cast<std::size_t>(i)));
  return nodes;
}

std::vector<ServiceNode> Only(bool local, std::vector<ServiceNode> nodes) {
  std::erase_if(nodes, [local](const ServiceNode& node) { return node.IsLocal != local; });
  return nodes;
}

// The calls of thread `t`, the operations in turn; the first wrong result,
// or nothing. Each query starts from a list that holds one entry already,
// local or remote by turns, which the filters must treat like the new ones.
std::optional<std::string> Calls(int t, int& confirms) {
  const std::string type = "type-" + std::to_string(t);
  const std::vector<ServiceNode> answer = NodesOf(type);
  for (int call = 0; call < kCallsPerThread; ++call) {
    const int operation = (t + call) % 4;
    const std::string what = type + " call " + std::to_string(call);
    if (operation == 3) {
      if (!ZeroConfig::Confirm()) return what + ": Confirm gave false";
      ++confirms;
      continue;
    }
    std::vector<ServiceNode> expected = {
        MadeNode("before-" + type, static_cast<std::size_t>(call))};
    std::vector<ServiceNode> nodes = expected;
    expected.insert(expected.end(), answer.begin(), answer.end());
    std::int32_t count = 0;
    if (operation == 0) {
      count = ZeroConfig::Query(type, nodes);
    } else if (operation == 1) {
      count = ZeroConfig::QueryLocal(type, nodes);
      expected = Only(true, expected);
    } else {
      count = ZeroConfig::QueryRemote(type, nodes);
      expected = Only(false, expected);
    }
    if (count != static_cast<std::int32_t>(expected.size()) || !(nodes == expected)) {
      return what + ": count " + std::to_string(count) + ", " + ::testing::PrintToString(nodes);
    }
  }
  return std::nullopt;
}

TEST(ConcurrencyTest, ThirtyTwoThreadsMixingAllOperationsEachGetTheirOwnResults) {
  const NatsServer server;
  const ScopedBusUrl bus(server.url());
  // Generous: a call that times out would give a wrong result, and a
  // sanitized build on a small machine is slow.
  const ScopedTimeOut time_out(30000);
  const Responder service(
      server.url(), ORVA::ZeroConfig::kQuerySubject, [](const ReceivedMessage& request) {
        return std::optional<std::string>(AnswerOf(NodesOf(RequestedType(request))));
      });
  const Responder confirm_peer(server.url(), ORVA::ZeroConfig::kConfirmSubject,
                               Responder::Silent());
  const long connections_before = server.TotalConnections();

  std::vector<std::optional<std::string>> failures(kThreads);
  std::vector<int> confirms(kThreads, 0);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures, &confirms] { failures[t] = Calls(t, confirms[t]); });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], std::nullopt) << "thread " << t;

  int total_confirms = 0;
  for (const int count : confirms) total_confirms += count;
  EXPECT_EQ(total_confirms, kThreads * kCallsPerThread / 4);
  // Every confirm command reached the service.
  EXPECT_TRUE(confirm_peer.WaitForMessages(static_cast<std::size_t>(total_confirms), 30000));
  EXPECT_EQ(confirm_peer.Received().size(), static_cast<std::size_t>(total_confirms));
  EXPECT_EQ(service.Received().size(),
            static_cast<std::size_t>(kThreads * kCallsPerThread - total_confirms));
  // All the calls of all the threads went over one connection.
  EXPECT_EQ(server.TotalConnections(), connections_before + 1);
}

}  // namespace
}  // namespace zeroconfig::testing
