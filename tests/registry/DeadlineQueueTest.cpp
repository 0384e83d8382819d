// The queue of deadlines the registry expires nodes from: items come out
// in the order they fall due, a rescheduled item only at its new time, a
// cancelled one never.

#include <gtest/gtest.h>

#include <vector>

#include "DeadlineQueue.h"

namespace zeroconfig::service {
namespace {

TEST(DeadlineQueueTest, TakesWhatIsDueInOrderOnceEach) {
  DeadlineQueue<int> queue;
  EXPECT_FALSE(queue.NextDue().has_value());
  queue.Schedule(1, 30);
  queue.Schedule(2, 10);
  queue.Schedule(3, 20);
  queue.Schedule(4, 20);
  queue.Schedule(1, 5);   // moved earlier
  queue.Schedule(3, 50);  // moved later
  queue.Cancel(4);
  queue.Cancel(9);  // never scheduled
  EXPECT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue.NextDue(), 5);
  EXPECT_TRUE(queue.TakeDue(4, 10).empty());
  EXPECT_EQ(queue.TakeDue(20, 10), (std::vector<int>{1, 2}));
  EXPECT_TRUE(queue.TakeDue(20, 10).empty());
  EXPECT_EQ(queue.NextDue(), 50);
  queue.Schedule(5, 40);
  queue.Schedule(6, 45);
  EXPECT_EQ(queue.TakeDue(100, 2), (std::vector<int>{5, 6}));
  EXPECT_EQ(queue.TakeDue(100, 2), (std::vector<int>{3}));
  EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
}  // namespace zeroconfig::service
