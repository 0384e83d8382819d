/*
 * Gives the registry its wall clock, on which the bucket's time stamps need no conversion.
 */
#include "Clock.h"

#include <algorithm>

#include "HeldNode.h"

namespace zeroconfig::service {
namespace {

class WallClock final : public Clock {
 public:
  std::int64_t NowNs() const override { return service::NowNs(); }
  std::int64_t FromBucket(std::int64_t created_ns) const override { return created_ns; }
  std::chrono::nanoseconds WaitBefore(std::int64_t due_ns) const override {
    // Due in 5 s it waits 1 s, due in 300 ms just that; a past due time gives a negative wait.
    return std::min<std::chrono::nanoseconds>(std::chrono::nanoseconds(due_ns - NowNs()),
                                              std::chrono::seconds(1));
  }
};

}  // namespace

const Clock& WallTime() {
  static const WallClock clock;
  return clock;
}

}  // namespace zeroconfig::service
