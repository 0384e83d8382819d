#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace zeroconfig::bench {

// When each event of a watcher arrived, in order, for a benchmark thread
// that waits for the nth. Thread-safe.
class EventTimes {
 public:
  using Clock = std::chrono::steady_clock;

  // Records `count` events arrived now.
  void Arrived(std::size_t count = 1) {
    const Clock::time_point now = Clock::now();
    {
      const std::lock_guard lock(mutex_);
      times_.insert(times_.end(), count, now);
    }
    arrived_.notify_all();
  }

  std::size_t Count() const {
    const std::lock_guard lock(mutex_);
    return times_.size();
  }

  // The arrival of the event numbered `index` (from 0), waiting for it at
  // most `limit`; Clock::time_point::max() when it did not come.
  Clock::time_point WaitFor(std::size_t index, Clock::duration limit) const {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, limit, [&] { return times_.size() > index; })) {
      return Clock::time_point::max();
    }
    return times_[index];
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<Clock::time_point> times_;
};

}  // namespace zeroconfig::bench
