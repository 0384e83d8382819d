// The queue the service answers watchers' syncs from: rounds take a bounded
// share of every waiting client in the order they came, and a client or the
// whole queue past its bound is refused.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "FairQueue.h"

namespace zeroconfig::service {
namespace {

using Queue = FairQueue<std::string>;
using Admission = Queue::Admission;

TEST(FairQueueTest, RoundsShareOutClientsAndBoundsRefuse) {
  struct Case {
    const char* what;
    // In order: how many items one client may have waiting, how many a round takes from one
    // client, and how many the whole queue holds.
    Queue::Limits limits;
    std::vector<std::pair<std::string, Admission>> added;  // client, expected admission
    std::vector<std::vector<std::string>> rounds;          // then empty
  };
  // In the first case five flood items and one calm one meet a share of 2: the rounds give 2 and
  // the calm one, then 2, then 1. In the last, d is refused with three items held, and so is a,
  // though it has only one of its four.
  const std::vector<Case> cases = {
      {"a flooding client takes its share of each round, the other's comes in the first",
       {8, 2, 100},
       {{"flood", Admission::Queued},
        {"flood", Admission::Queued},
        {"flood", Admission::Queued},
        {"flood", Admission::Queued},
        {"flood", Admission::Queued},
        {"calm", Admission::Queued}},
       {{"flood", "flood", "calm"}, {"flood", "flood"}, {"flood"}}},
      {"a client past its bound is refused, others not",
       {2, 4, 100},
       {{"a", Admission::Queued},
        {"a", Admission::Queued},
        {"a", Admission::ClientFull},
        {"b", Admission::Queued}},
       {{"a", "a", "b"}}},
      {"the whole queue past its bound refuses every client",
       {4, 4, 3},
       {{"a", Admission::Queued},
        {"b", Admission::Queued},
        {"c", Admission::Queued},
        {"d", Admission::QueueFull},
        {"a", Admission::QueueFull}},
       {{"a", "b", "c"}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Queue queue(test.limits);
    for (const auto& [client, admission] : test.added) {
      // Each item is its client's name, so the rounds show whose items came out and that refused
      // ones were never queued.
      EXPECT_EQ(queue.Add(client, client), admission) << client;
    }
    for (const auto& round : test.rounds) EXPECT_EQ(queue.TakeRound(), round);
    EXPECT_TRUE(queue.TakeRound().empty());
    EXPECT_EQ(queue.size(), 0u);
  }
}

TEST(FairQueueTest, AClientThatWaitsOnKeepsItsPlaceAheadOfNewcomers) {
  Queue queue({8, 1, 100});
  queue.Add("first", "first-1");
  queue.Add("first", "first-2");
  EXPECT_EQ(queue.TakeRound(), (std::vector<std::string>{"first-1"}));
  queue.Add("second", "second-1");
  // A round takes one item per client: first-2 kept its client's place and so precedes second-1,
  // while first-3 has to wait for the round after.
  queue.Add("first", "first-3");
  EXPECT_EQ(queue.TakeRound(), (std::vector<std::string>{"first-2", "second-1"}));
  EXPECT_EQ(queue.TakeRound(), (std::vector<std::string>{"first-3"}));
}

}  // namespace
}  // namespace zeroconfig::service
