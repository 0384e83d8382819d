#pragma once

// A clock the registry's tests drive (for targets that link the service's
// parts): the wall clock moved on by all that Advance added, so that a node
// ages by its TTL at once instead of after it. The bucket's time stamps are
// moved on as far as the clock is when they arrive: advance once the
// registry holds the writes to be aged (Registry::CatchUp). Thread-safe.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "Clock.h"
#include "HeldNode.h"

namespace zeroconfig::testing {

class TestClock final : public service::Clock {
 public:
  void Advance(std::chrono::nanoseconds by) { offset_ns_ += by.count(); }

  std::int64_t NowNs() const override { return service::NowNs() + offset_ns_; }
  std::int64_t FromBucket(std::int64_t created_ns) const override {
    return created_ns + offset_ns_;
  }
  // Looks often, so that a wait sees an advance at once.
  std::chrono::nanoseconds WaitBefore(std::int64_t due_ns) const override {
    return std::min<std::chrono::nanoseconds>(std::chrono::nanoseconds(due_ns - NowNs()),
                                              std::chrono::milliseconds(5));
  }

 private:
  std::atomic<std::int64_t> offset_ns_{0};
};

}  // namespace zeroconfig::testing
