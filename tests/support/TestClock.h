#pragma once

// A clock the service's tests drive (for targets that link the service's
// parts): the wall clock moved on by all that Advance added, so that a node
// ages by its TTL at once instead of after it. A bucket's time stamp is
// moved on by what had been added when it was made, so a write stamped
// before an advance ages by it whether or not it had arrived by then.
// Thread-safe.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <vector>

#include "Clock.h"
#include "HeldNode.h"

namespace zeroconfig::testing {

class TestClock final : public service::Clock {
 public:
  void Advance(std::chrono::nanoseconds by) {
    const std::lock_guard lock(mutex_);
    advances_.push_back({service::NowNs(), Offset() + by.count()});
  }

  std::int64_t NowNs() const override {
    const std::lock_guard lock(mutex_);
    return service::NowNs() + Offset();
  }
  std::int64_t FromBucket(std::int64_t created_ns) const override {
    const std::lock_guard lock(mutex_);
    // The first advance made after the stamp; the one before it counts.
    const auto later = std::upper_bound(
        advances_.begin(), advances_.end(), created_ns,
        [](std::int64_t stamp, const Advanced& advanced) { return stamp < advanced.at_ns; });
    return created_ns + (later == advances_.begin() ? 0 : std::prev(later)->offset_ns);
  }
  // Looks often, so that a wait sees an advance at once.
  std::chrono::nanoseconds WaitBefore(std::int64_t due_ns) const override {
    return std::min<std::chrono::nanoseconds>(std::chrono::nanoseconds(due_ns - NowNs()),
                                              std::chrono::milliseconds(5));
  }

 private:
  struct Advanced {
    std::int64_t at_ns;      // the wall time it was made at
    std::int64_t offset_ns;  // all added from then on
  };

  // Under mutex_.
  std::int64_t Offset() const { return advances_.empty() ? 0 : advances_.back().offset_ns; }

  mutable std::mutex mutex_;
  std::vector<Advanced> advances_;
};

}  // namespace zeroconfig::testing
