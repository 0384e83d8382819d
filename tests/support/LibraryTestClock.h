#pragma once

// A clock the library's tests drive: the steady clock moved on by all that
// Advance added, so that a watch sees a silence of three beats at once
// instead of after it. Thread-safe.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/NoDestructor.h"
#include "zeroconfig/LibraryClock.h"

namespace zeroconfig::testing {

class LibraryTestClock final : public ORVA::ZeroConfig::LibraryClock {
 public:
  void Advance(std::chrono::nanoseconds by) { offset_ns_ += by.count(); }
  // Back to the steady clock's time, which it starts from.
  void Restart() { offset_ns_ = 0; }

  time_point Now() const override {
    return std::chrono::steady_clock::now() + std::chrono::nanoseconds(offset_ns_.load());
  }
  // Looks often, so that a wait sees an advance at once.
  time_point WakeBy(time_point due) const override {
    const auto now = std::chrono::steady_clock::now();
    const auto offset = std::chrono::nanoseconds(offset_ns_.load());
    return std::min<time_point>(due - offset, now + std::chrono::milliseconds(5));
  }

 private:
  std::atomic<std::int64_t> offset_ns_{0};
};

// While it lives, the process's watches and announcers take their time from
// a LibraryTestClock, which starts at the steady clock's time, so that what
// was timed before goes on unmoved. The clock itself is never destroyed: a
// watch's thread may still read it once its last watch has gone.
class ScopedLibraryTestClock {
 public:
  ScopedLibraryTestClock() : clock_(Shared()) {
    clock_.Restart();
    ORVA::ZeroConfig::UseProcessClock(&clock_);
  }
  ScopedLibraryTestClock(const ScopedLibraryTestClock&) = delete;
  ScopedLibraryTestClock& operator=(const ScopedLibraryTestClock&) = delete;
  ~ScopedLibraryTestClock() { ORVA::ZeroConfig::UseProcessClock(nullptr); }

  void Advance(std::chrono::nanoseconds by) const { clock_.Advance(by); }

 private:
  static LibraryTestClock& Shared() {
    static ORVA::Utility::NoDestructor<LibraryTestClock> clock;
    return *clock;
  }

  LibraryTestClock& clock_;
};

}  // namespace zeroconfig::testing
