// Types of more nodes than one message of the bus holds (nats-server's
// default max_payload, 1 MB), answered in parts by the service: the same
// nodes through Query, QueryLocal, the command-line tool, the C interface
// and a watch's sync and resync, while an asker that takes no parts is
// refused with the answer's size.

#include <gtest/gtest.h>
#include <nats/nats.h>
#include <signal.h>

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "protocol/BusProtocol.h"
#include "support/JetStreamServer.h"
#include "support/NatsServer.h"
#include "support/QueryRequests.h"
#include "support/ScopedBusUrl.h"
#include "support/ScopedTimeOut.h"
#include "support/ServiceTexts.h"
#include "support/TempDirectory.h"
#include "support/ToolProcess.h"
#include "support/WatchRecorder.h"
#include "zeroconfig/Watch.h"
#include "zeroconfig/ZeroConfig.h"
#include "zeroconfig/zeroconfig.h"

namespace zeroconfig::testing {
namespace {

using ORVA::ZeroConfig::QueryOutcome;
using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::Watch;
using ORVA::ZeroConfig::WatchEvent;
using ORVA::ZeroConfig::ZeroConfig;
using namespace std::chrono_literals;

// Each query, the refusal request and the watch use this type, and each generated node carries it,
// so the full node count is the expected answer throughout.
constexpr char kType[] = "orva,Kelvo";

// Has to spell names as NumberedNodesFile does for the prefix "kelvo", since the expected sets and
// events are built from it.
std::string NodeName(std::size_t index) { return "kelvo-" + std::to_string(index); }

// The type's nodes `first` to `first + count - 1`.
std::string KelvoNodesFile(std::size_t first, std::size_t count) {
  return NumberedNodesFile(kType, "kelvo", first, count);
}

// A set forgets order and repeats, so the tests also check the number of nodes: the right count
// and the right set together rule out a node sent twice in place of another.
std::set<std::string> Names(const std::vector<ServiceNode>& nodes) {
  std::set<std::string> names;
  for (const ServiceNode& node : nodes) names.insert(node.ServiceName);
  return names;
}

// The second argument is a count, not an end: NamesFrom(1, 3) holds kelvo-1, kelvo-2 and kelvo-3.
std::set<std::string> NamesFrom(std::size_t first, std::size_t count) {
  std::set<std::string> names;
  for (std::size_t i = first; i < first + count; ++i) names.insert(NodeName(i));
  return names;
}

// The parameter is the number of nodes in the file. A test sets file_ before it calls
// StartService. service_ is declared last and so destroyed first, while the bus and the directory
// it uses still exist.
class LargeAnswerTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  // Returns once the service reports that it is serving, so a query sent afterwards finds it. The
  // new process starts before the assignment drops the old one, so a restart has to stop the old
  // service first.
  void StartService() {
    service_ = std::make_unique<ToolProcess>(ZEROCONFIG_SERVICE_PATH,
                                             std::vector<std::string>{"--bus", bus_.url(), file_});
    ASSERT_TRUE(service_->WaitForStderr("serving ZeroConfig.7094", 60000)) << service_->Stderr();
  }

  const NatsServer bus_;
  const TempDirectory files_;
  std::string file_;
  std::unique_ptr<ToolProcess> service_;
};

TEST_P(LargeAnswerTest, EveryFormGetsEveryNodeAndAnAskerOfOneMessageTheRefusal) {
  const std::size_t count = GetParam();
  file_ = files_.Write("nodes.json", KelvoNodesFile(0, count));
  StartService();
  // The library calls below take no bus address; it comes from this scope, as the time-out does
  // from the next.
  const ScopedBusUrl url(bus_.url());
  const ScopedTimeOut time_out(60000);
  const std::set<std::string> all = NamesFrom(0, count);

  std::vector<ServiceNode> nodes;
  // Starts at a failure value, so Answered below can only have been written by Query.
  QueryOutcome outcome = QueryOutcome::BusFailed;
  ASSERT_EQ(ZeroConfig::Query(kType, nodes, outcome), static_cast<std::int32_t>(count));
  EXPECT_EQ(outcome, QueryOutcome::Answered);
  EXPECT_EQ(Names(nodes), all);
  // The last node belongs to the end of the answer, so a lost or misplaced last part shows here.
  // With 20000 nodes its JSON is {"Index":19999}.
  EXPECT_EQ(nodes.back().TCPPort, 7400);
  EXPECT_EQ(nodes.back().JSON, R"({"Index":)" + std::to_string(count - 1) + "}");

  std::vector<ServiceNode> local;
  // Half of the generated nodes are local: 10000 of 20000. The loop asserts, so it stops at the
  // first wrong node instead of reporting thousands.
  ASSERT_EQ(ZeroConfig::QueryLocal(kType, local), static_cast<std::int32_t>(count / 2));
  for (const ServiceNode& node : local) ASSERT_TRUE(node.IsLocal) << node.ServiceName;

  // The test owns this list and frees it below. The checks in between are EXPECTs, which let a
  // failing test still reach the free.
  zc_node_list* const list = zc_node_list_new();
  zc_error error{};
  EXPECT_EQ(zc_query(kType, list, &error), static_cast<std::int32_t>(count)) << error.message;
  EXPECT_EQ(zc_node_list_count(list), count);
  zc_node_list_free(list);

  // The tool is a process of its own and is given the bus address through its environment.
  const auto cli =
      ToolProcess::Run(ZEROCONFIG_CLI_PATH, {"query", kType}, {"ORVA_BUS_URL=" + bus_.url()});
  EXPECT_EQ(cli.status, 0) << cli.err;
  // Counts on each node printing ".example" exactly once.
  EXPECT_EQ(Occurrences(cli.out, ".example"), count);

  // A request without the header that asks for parts: the refusal as ever.
  const nlohmann::json refusal = nlohmann::json::parse(
      BusRequest(bus_.url(), ORVA::ZeroConfig::kQuerySubject, QueryRequest("orva,Kelvo"), 30000));
  EXPECT_EQ(refusal["Refused"], "AnswerTooLarge");
  // The refusal still tells how many nodes there are, and the limit they broke: 1048576 bytes,
  // which is 1024 * 1024.
  EXPECT_EQ(refusal["Nodes"], count);
  EXPECT_EQ(refusal["MaxPayload"], 1048576);
  EXPECT_FALSE(refusal.contains(ORVA::ZeroConfig::kMaxAnswerMember));
}

// The watch's first sync and its resync after the service restarted with
// one node gone and one new: exactly that difference, the rest kept.
TEST_P(LargeAnswerTest, AWatchSyncsAndResyncsInParts) {
  const std::size_t count = GetParam();
  file_ = files_.Write("nodes.json", KelvoNodesFile(0, count));
  StartService();
  const ScopedBusUrl url(bus_.url());
  const ScopedTimeOut time_out(60000);

  WatchRecorder recorder;
  const Watch watch(kType, recorder.Handler());
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::InSync, ""}, 0, 120s));
  EXPECT_EQ(recorder.Count(WatchEvent::Present), count);
  EXPECT_EQ(Names(recorder.Nodes()), NamesFrom(0, count));

  // The old service must have ended before the new one starts, or both could answer the watch.
  service_->Signal(SIGTERM);
  EXPECT_EQ(service_->Wait(), 0);
  // The events seen so far are skipped from here on; LostSync has to come after this point too.
  const std::size_t from = recorder.size();
  // Same file name, so file_ stays right. With a count of 20000 the file now holds kelvo-1 to
  // kelvo-20000: kelvo-0 is gone and kelvo-20000 is new.
  files_.Write("nodes.json", KelvoNodesFile(1, count));
  StartService();
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::InSync, ""}, from, 120s)) << service_->Stderr();
  // The whole list is compared, so a second event for a node that was kept fails the test.
  EXPECT_EQ(recorder.EventsSince(from), (std::vector<Seen>{{WatchEvent::LostSync, ""},
                                                           {WatchEvent::Added, NodeName(count)},
                                                           {WatchEvent::Removed, NodeName(0)},
                                                           {WatchEvent::InSync, ""}}));
  EXPECT_EQ(Names(recorder.Nodes()), NamesFrom(1, count));
  EXPECT_EQ(watch.refusal(), QueryOutcome::Answered);
}

// The count becomes the end of the test's name, as in
// Nodes/LargeAnswerTest.AWatchSyncsAndResyncsInParts/20000.
INSTANTIATE_TEST_SUITE_P(Nodes, LargeAnswerTest, ::testing::Values(20000, 100000),
                         [](const auto& test) { return std::to_string(test.param); });

}  // namespace
}  // namespace zeroconfig::testing
