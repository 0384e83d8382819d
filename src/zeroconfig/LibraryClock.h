#pragma once

// Where the library's announcers and watches take the time of their own
// decisions from (a renewal due, a beat missed): the steady clock, or a
// clock tests move on. Connection and request deadlines stay on the steady
// clock, which is what the bus's calls wait by.

#include <chrono>

namespace ORVA::ZeroConfig {

class LibraryClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~LibraryClock() = default;
  virtual time_point Now() const = 0;
  // The steady time by which a wait for `due` on this clock must look at
  // the clock again.
  virtual time_point WakeBy(time_point due) const = 0;
};

// The clock of this process's watches and announcers; thread-safe.
const LibraryClock& ProcessClock();

// Makes `clock` the process's clock (nullptr: the steady clock again). For
// tests: `clock` must outlive every watch and announcer that uses it.
void UseProcessClock(const LibraryClock* clock);

}  // namespace ORVA::ZeroConfig
