#pragma once

#include <chrono>
#include <cstdint>

namespace zeroconfig::service {

// Where the registry takes the time from for the ages of its nodes and its
// deadlines: the wall clock (WallTime) in a service, where the bucket's time
// stamps are the wall clock's, or a clock tests drive.
class Clock {
 public:
  virtual ~Clock() = default;
  // Now, in ns since the epoch (UTC).
  virtual std::int64_t NowNs() const = 0;
  // The time on this clock that the bucket's time stamp `created_ns` is.
  virtual std::int64_t FromBucket(std::int64_t created_ns) const = 0;
  // The longest real wait before a wait for `due_ns` looks at the clock
  // again.
  virtual std::chrono::nanoseconds WaitBefore(std::int64_t due_ns) const = 0;
};

// The wall clock; a wait looks again at least every second, in case the
// clock was set.
const Clock& WallTime();

}  // namespace zeroconfig::service
