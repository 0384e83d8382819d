#include "zeroconfig/LibraryClock.h"

#include <atomic>

#include "platform/NoDestructor.h"

namespace ORVA::ZeroConfig {
namespace {

class SteadyClock final : public LibraryClock {
 public:
  time_point Now() const override { return std::chrono::steady_clock::now(); }
  time_point WakeBy(time_point due) const override { return due; }
};

// nullptr: the steady clock.
std::atomic<const LibraryClock*> process_clock{nullptr};

}  // namespace

const LibraryClock& ProcessClock() {
  // Never destroyed: an announcement or a watch that outlives main, a
  // static one say, still asks it for the time while exit() runs.
  static const Utility::NoDestructor<SteadyClock> steady;
  const LibraryClock* const clock = process_clock.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : *steady;
}

void UseProcessClock(const LibraryClock* clock) {
  process_clock.store(clock, std::memory_order_release);
}

}  // namespace ORVA::ZeroConfig
