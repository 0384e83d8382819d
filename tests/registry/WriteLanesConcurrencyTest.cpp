#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "WriteLanes.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;
using service::WriteLanes;

// A task that runs in the lane of "held" until released, counting in `done`
// as every task of the tests does.
class HeldTask {
 public:
  HeldTask(WriteLanes& lanes, std::atomic<int>& done) {
    EXPECT_TRUE(lanes.Submit("held", [this, &done] {
      started_.set_value();
      released_.wait();
      ++done;
    }));
    started_.get_future().wait();
  }

  void Release() { release_.set_value(); }

 private:
  std::promise<void> started_;
  std::promise<void> release_;
  const std::shared_future<void> released_ = release_.get_future().share();
};

// Idle means every task submitted has returned, the one under way included,
// not just that the queues are empty.
TEST(WriteLanesConcurrencyTest, IdleOnceEveryTaskHasRunTheOneUnderWayIncluded) {
  constexpr int kOthers = 64;
  // Deep enough that no lane is full behind the held task.
  WriteLanes lanes(4, kOthers);
  std::atomic<int> done{0};
  HeldTask held(lanes, done);
  // Its lane's queue is empty while it runs.
  EXPECT_FALSE(lanes.WaitUntilIdle(std::chrono::steady_clock::now() + 50ms));
  for (int index = 0; index < kOthers; ++index) {
    ASSERT_TRUE(lanes.Submit("node-" + std::to_string(index), [&] { ++done; }));
  }
  held.Release();
  EXPECT_TRUE(lanes.WaitUntilIdle(std::chrono::steady_clock::now() + 30s));
  EXPECT_EQ(done, kOthers + 1);
}

// A full lane refuses at once rather than hold up its caller, and takes
// tasks again once it has room; the tasks it took all run.
TEST(WriteLanesConcurrencyTest, AFullLaneRefusesWithoutWaitingUntilItHasRoom) {
  constexpr int kDepth = 2;
  WriteLanes lanes(1, kDepth);
  std::atomic<int> done{0};
  HeldTask held(lanes, done);
  for (int index = 0; index < kDepth; ++index) {
    EXPECT_TRUE(lanes.Submit("queued", [&] { ++done; }));
  }
  EXPECT_FALSE(lanes.Submit("queued", [&] { ++done; }));
  held.Release();
  ASSERT_TRUE(lanes.WaitUntilIdle(std::chrono::steady_clock::now() + 30s));
  EXPECT_TRUE(lanes.Submit("queued", [&] { ++done; }));
  ASSERT_TRUE(lanes.WaitUntilIdle(std::chrono::steady_clock::now() + 30s));
  EXPECT_EQ(done, kDepth + 2);
}

}  // namespace
}  // namespace zeroconfig::testing
