// The operations under bus faults and load, each against a nats-server of
// the test's own: a server that goes away during an answer, answers that
// come too late, many calls in a row, and answers of extreme size and depth.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Answers.h"
#include "FaultPeer.h"
#include "protocol/BusProtocol.h"
#include "support/NatsServer.h"
#include "support/NodeMatchers.h"
#include "support/ProcessUsage.h"
#include "support/Responder.h"
#include "support/ScopedBusUrl.h"
#include "support/ScopedTimeOut.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::testing {
namespace {

using ORVA::ZeroConfig::QueryOutcome;
using ORVA::ZeroConfig::ZeroConfig;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using ORVA::ZeroConfig::kQuerySubject;
// Room for the scheduler on a loaded machine when a call must end "within
// the time-out".
constexpr auto kSlack = 1500ms;

std::chrono::milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

std::vector<ServiceNode> Made(const std::string& prefix, std::size_t count) {
  std::vector<ServiceNode> nodes;
  for (std::size_t i = 0; i < count; ++i) nodes.push_back(MadeNode(prefix, i));
  return nodes;
}

std::vector<ServiceNode> Joined(std::vector<ServiceNode> first,
                                const std::vector<ServiceNode>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(BusFaultTest, ServerStoppedDuringASlowAnswerEndsTheCallAndARestartedServerServes) {
  constexpr int kTimeOutMs = 3000;
  NatsServer server;
  const ScopedBusUrl bus(server.url());
  const ScopedTimeOut time_out(kTimeOutMs);

  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::optional<Responder> slow;
  slow.emplace(server.url(), kQuerySubject, [released](const ReceivedMessage&) {
    released.wait_for(10s);
    return std::optional<std::string>(AnswerOf(Made("late", 1)));
  });

  const std::vector<ServiceNode> before = Made("kept", 2);
  std::vector<ServiceNode> nodes = before;
  const auto start = Clock::now();
  std::future<std::int32_t> call =
      std::async(std::launch::async, [&nodes] { return ZeroConfig::Query("orva,Kelvo", nodes); });
  ASSERT_TRUE(slow->WaitForMessages(1, 5000));
  server.Stop();
  EXPECT_EQ(call.get(), 0);
  EXPECT_LT(Since(start), std::chrono::milliseconds(kTimeOutMs) + kSlack);
  EXPECT_EQ(nodes, before);
  release.set_value();
  slow.reset();

  // The lost connection is never used again: the next call dials the
  // server on the same port.
  server.Restart();
  const Responder fresh(server.url(), kQuerySubject, Responder::Answer(AnswerOf(Made("fresh", 2))));
  EXPECT_EQ(ZeroConfig::Query("orva,Kelvo", nodes), 4);
  EXPECT_EQ(nodes, Joined(before, Made("fresh", 2)));
}

TEST(BusFaultTest, AnswersAfterTheTimeOutNeverReachALaterCall) {
  constexpr int kRounds = 3;
  constexpr int kShortMs = 200;
  NatsServer server;
  const ScopedBusUrl bus(server.url());

  // Every odd request is answered late, once the next request is on its
  // way; the even ones at once. Each answer names the request it answers,
  // and all requests are the same bytes.
  std::mutex mutex;
  std::condition_variable changed;
  int released = 0;
  int answered = 0;
  const Responder peer(server.url(), kQuerySubject, [&](const ReceivedMessage&) {
    std::unique_lock lock(mutex);
    const int request = ++answered;
    if (request % 2 == 1) changed.wait_for(lock, 10s, [&] { return released >= request; });
    return std::optional<std::string>(AnswerOf(Made("answer" + std::to_string(request), 1)));
  });
  // Sees each request as it reaches the bus, without answering.
  const Responder observer(server.url(), kQuerySubject, Responder::Silent());

  for (int round = 0; round < kRounds; ++round) {
    const int late = 2 * round + 1;
    std::vector<ServiceNode> nodes;
    {
      const ScopedTimeOut time_out(kShortMs);
      EXPECT_EQ(ZeroConfig::Query("orva,Kelvo", nodes), 0) << "request " << late;
      EXPECT_TRUE(nodes.empty());
    }

    // The next call waits long enough for its own answer, which follows the
    // late one.
    const ScopedTimeOut time_out(10000);
    std::future<std::int32_t> next =
        std::async(std::launch::async, [&nodes] { return ZeroConfig::Query("orva,Kelvo", nodes); });
    const bool next_sent = observer.WaitForMessages(static_cast<std::size_t>(late + 1), 5000);
    {
      const std::lock_guard lock(mutex);
      released = late;
    }
    changed.notify_all();
    ASSERT_TRUE(next_sent);
    EXPECT_EQ(next.get(), 1) << "request " << late + 1;
    EXPECT_EQ(nodes, Made("answer" + std::to_string(late + 1), 1));
  }
}

// Polls `done` for up to `patience`; true once it holds.
template <typename Predicate>
bool Eventually(Predicate done, std::chrono::milliseconds patience = 5000ms) {
  const auto give_up = Clock::now() + patience;
  while (!done()) {
    if (Clock::now() > give_up) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(BusFaultTest, AThousandCallsLeaveDescriptorsThreadsAndHeapWhereTheyWere) {
  // Enough for several hundred bytes kept per call to show; the allocator's
  // own bookkeeping moves by less.
  constexpr std::size_t kHeapSlack = 64 * 1024;
  NatsServer server;
  const ScopedBusUrl bus(server.url());
  const ScopedTimeOut time_out(10000);
  const auto peer = StartPeer(server.url(), "nodes", 3);
  const std::vector<ServiceNode> answer = Made("node", 3);
  const std::vector<ServiceNode> local = {answer[0], answer[2]};
  const std::vector<ServiceNode> remote = {answer[1]};

  // The four operations in turn; the first wrong result, or nothing.
  const auto calls = [&](int count) -> std::optional<std::string> {
    for (int i = 0; i < count; ++i) {
      std::vector<ServiceNode> nodes;
      bool right = true;
      switch (i % 4) {
        case 0:
          right = ZeroConfig::Query("orva,Kelvo", nodes) == 3 && nodes == answer;
          break;
        case 1:
          right = ZeroConfig::QueryLocal("orva,Kelvo", nodes) == 2 && nodes == local;
          break;
        case 2:
          right = ZeroConfig::QueryRemote("orva,Kelvo", nodes) == 1 && nodes == remote;
          break;
        default:
          right = ZeroConfig::Confirm();
          break;
      }
      if (!right) return "call " + std::to_string(i);
    }
    return std::nullopt;
  };

  // The first calls dial the shared connection and start nats.c's threads of
  // its own; the connection's socket and threads and nats.c's threads stay.
  // Beyond those nothing may grow.
  ASSERT_EQ(calls(40), std::nullopt);
  const std::size_t fds = OpenFileDescriptors();
  const std::size_t threads = ThreadCount();
  const std::size_t heap = HeapBytesInUse();
  const long connections = server.TotalConnections();

  ASSERT_EQ(calls(1000), std::nullopt);
  // A moment for anything that would go away.
  Eventually([&] { return OpenFileDescriptors() <= fds && ThreadCount() <= threads; });
  EXPECT_EQ(OpenFileDescriptors(), fds);
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_EQ(server.TotalConnections(), connections) << "the calls dialed again";
  const std::size_t heap_after = HeapBytesInUse();
  RecordProperty("heap_before", std::to_string(heap));
  RecordProperty("heap_after", std::to_string(heap_after));
  EXPECT_LT(heap_after, heap + kHeapSlack) << "heap grew from " << heap << " to " << heap_after;
}

// A server that carries answers of up to 60 MB.
constexpr char kLargePayloads[] = "max_payload: 60MB";

// A query answered in parts by a peer that forges them: whole parts in any
// order, repeated or not, give exactly the answer's nodes once; a part that
// never comes lets the call's time-out hold; parts that contradict each
// other or claim more than an answer may hold end the call as a failure.
// The list is untouched by all but a whole answer.
struct PartsFault {
  const char* kind;
  QueryOutcome outcome;
};

void PrintTo(const PartsFault& fault, std::ostream* out) { *out << fault.kind; }

class PartsFaultTest : public ::testing::TestWithParam<PartsFault> {};

constexpr std::size_t kPartsNodes = 2000;

TEST_P(PartsFaultTest, GivesTheWholeAnswerOnceOrEndsWithinTheTimeOut) {
  constexpr int kTimeOutMs = 3000;
  const PartsFault& fault = GetParam();
  NatsServer server;
  const ScopedBusUrl bus(server.url());
  const ScopedTimeOut time_out(kTimeOutMs);
  const auto peer = StartPeer(server.url(), fault.kind, kPartsNodes);

  const std::vector<ServiceNode> before = Made("kept", 1);
  std::vector<ServiceNode> nodes = before;
  QueryOutcome outcome = QueryOutcome::Answered;
  const auto start = Clock::now();
  const std::int32_t count = ZeroConfig::Query("orva,Kelvo", nodes, outcome);
  EXPECT_LT(Since(start), std::chrono::milliseconds(kTimeOutMs) + kSlack);
  EXPECT_EQ(outcome, fault.outcome);
  if (fault.outcome == QueryOutcome::Answered) {
    EXPECT_EQ(count, static_cast<std::int32_t>(1 + kPartsNodes));
    EXPECT_TRUE(nodes == Joined(before, Made("orva,Kelvo", kPartsNodes)));
  } else {
    EXPECT_EQ(count, 0);
    EXPECT_EQ(nodes, before);
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, PartsFaultTest,
                         ::testing::Values(PartsFault{"parts", QueryOutcome::Answered},
                                           PartsFault{"parts-repeated", QueryOutcome::Answered},
                                           PartsFault{"parts-reversed", QueryOutcome::Answered},
                                           PartsFault{"parts-lost", QueryOutcome::TimedOut},
                                           PartsFault{"parts-no-end", QueryOutcome::TimedOut},
                                           PartsFault{"parts-inconsistent",
                                                      QueryOutcome::BusFailed},
                                           PartsFault{"parts-overlong", QueryOutcome::BusFailed},
                                           PartsFault{"parts-oversized", QueryOutcome::BusFailed}),
                         [](const ::testing::TestParamInfo<PartsFault>& test) {
                           std::string name = test.param.kind;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

// Two queries on one connection whose parts arrive taking turns: each is
// joined from its own.
TEST(BusFaultTest, PartsOfTwoAnswersInterleavedMakeEachItsOwnAnswer) {
  NatsServer server;
  const ScopedBusUrl bus(server.url());
  const ScopedTimeOut time_out(10000);
  const auto peer = StartPeer(server.url(), "parts-interleaved", kPartsNodes);
  const auto query = [](const std::string& type) {
    std::vector<ServiceNode> nodes;
    ZeroConfig::Query(type, nodes);
    return nodes;
  };
  std::future<std::vector<ServiceNode>> alpha = std::async(std::launch::async, query, "alpha");
  std::future<std::vector<ServiceNode>> beta = std::async(std::launch::async, query, "beta");
  EXPECT_TRUE(alpha.get() == Made("alpha", kPartsNodes));
  EXPECT_TRUE(beta.get() == Made("beta", kPartsNodes));
}

struct ExtremeAnswer {
  const char* label;
  const char* kind;  // of MadeAnswer
  std::size_t size;
  // The records a decoded answer gives.
  std::vector<ServiceNode> (*records)();
  // The bound on the growth of the resident set during the call: generous,
  // several times the answer, for the copies of it that decoding holds at
  // once and the records (a sanitized build needs more than a plain one).
  std::size_t memory_bound;
};

void PrintTo(const ExtremeAnswer& answer, std::ostream* out) { *out << answer.label; }

class ExtremeAnswerTest : public ::testing::TestWithParam<ExtremeAnswer> {};

// Each answer gives a result or the documented exception (the list as it
// was), without a crash, and the memory of the call stays bounded.
TEST_P(ExtremeAnswerTest, GivesAResultOrTheDocumentedExceptionWithinBoundedMemory) {
  const ExtremeAnswer& extreme = GetParam();
  NatsServer server({}, kLargePayloads);
  const ScopedBusUrl bus(server.url());
  const ScopedTimeOut time_out(60000);
  const auto peer = StartPeer(server.url(), extreme.kind, extreme.size);

  const std::vector<ServiceNode> before = Made("kept", 1);
  std::vector<ServiceNode> nodes = before;
  const std::size_t resident = ResidentBytes();
  ResetPeakResident();
  std::optional<std::int32_t> count;
  std::string error;
  try {
    count = ZeroConfig::Query("orva,Kelvo", nodes);
  } catch (const std::exception& thrown) {
    error = thrown.what();
  }
  const std::size_t growth = PeakResidentBytes() - std::min(resident, PeakResidentBytes());
  RecordProperty("peak_resident_growth", std::to_string(growth));
  EXPECT_LT(growth, extreme.memory_bound * ResidentBytesPerByte())
      << "the resident set grew by " << growth << " bytes";

  if (count) {
    const std::vector<ServiceNode> records = extreme.records();
    EXPECT_EQ(*count, static_cast<std::int32_t>(before.size() + records.size()));
    EXPECT_TRUE(nodes == Joined(before, records)) << "not the records of the answer";
  } else {
    // The documented exception names the fault and its byte offset.
    EXPECT_NE(error.find("at byte "), std::string::npos) << error;
    EXPECT_EQ(nodes, before);
  }
}

constexpr std::size_t kFiftyMegabytes = 50 * 1000 * 1000;
constexpr std::size_t kMegabyte = 1 << 20;
constexpr std::size_t kDeep = 100000;

std::vector<ServiceNode> FiftyMegabytesOfNodes() { return NodesFilling("large", kFiftyMegabytes); }
std::vector<ServiceNode> FiftyMegabytesInOneMessage() {
  return OneNodeWithMessageOf(kFiftyMegabytes);
}
// A node that is no object gives a record of defaults.
std::vector<ServiceNode> DeepArrays() { return {ServiceNode{}}; }
std::vector<ServiceNode> DeepObjects() {
  ServiceNode node;
  node.ServiceName = "deep";
  node.JSON = NestedObjects(kDeep);
  return {node};
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ExtremeAnswerTest,
    ::testing::Values(
        ExtremeAnswer{"FiftyMegabytesOfNodes", "large-nodes", kFiftyMegabytes,
                      FiftyMegabytesOfNodes, 1200 * kMegabyte},
        ExtremeAnswer{"FiftyMegabytesInOneMessage", "large-message", kFiftyMegabytes,
                      FiftyMegabytesInOneMessage, 600 * kMegabyte},
        ExtremeAnswer{"ArraysNestedDeep", "deep-arrays", kDeep, DeepArrays, 64 * kMegabyte},
        ExtremeAnswer{"ObjectsNestedDeep", "deep-objects", kDeep, DeepObjects, 64 * kMegabyte}),
    [](const ::testing::TestParamInfo<ExtremeAnswer>& test) { return test.param.label; });

}  // namespace
}  // namespace zeroconfig::testing
