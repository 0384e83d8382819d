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

// Idle means every task submitted has returned, the one under way included,
// not just that the queues are empty.
TEST(WriteLanesConcurrencyTest, IdleOnceEveryTaskHasRunTheOneUnderWayIncluded) {
  constexpr int kOthers = 64;
  // Deep enough that no Submit waits behind the held task.
  WriteLanes lanes(4, kOthers);
  std::promise<void> started;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<int> done{0};
  lanes.Submit("held", [&] {
    started.set_value();
    released.wait();
    ++done;
  });
  started.get_future().wait();
  // Its lane's queue is empty while it runs.
  EXPECT_FALSE(lanes.WaitUntilIdle(std::chrono::steady_clock::now() + 50ms));
  for (int index = 0; index < kOthers; ++index) {
    lanes.Submit("node-" + std::to_string(index), [&] { ++done; });
  }
  release.set_value();
  EXPECT_TRUE(lanes.WaitUntilIdle(std::chrono::steady_clock::now() + 30s));
  EXPECT_EQ(done, kOthers + 1);
}

}  // namespace
}  // namespace zeroconfig::testing
