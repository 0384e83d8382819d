#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zeroconfig::service {

// Limits how often one kind of log line repeats: at most `burst` lines of a
// kind per `interval`. The lines over that are counted, and once the
// interval is over one summary line says how many were left out.
class RepeatLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  RepeatLimiter(std::size_t burst, Clock::duration interval) noexcept
      : burst_(burst), interval_(interval) {}

  // Whether `line`, of `kind`, at `now` is to be written; counts it if not.
  // Take the summaries due at `now` first, so that they come in order.
  bool Admit(std::string_view kind, std::string_view line, Clock::time_point now);

  // A line for every kind whose interval has ended by `now` with lines left
  // out: "N more like this in S s: " and the first line left out (cut).
  // Those kinds start afresh. Clock::time_point::max() takes every summary.
  std::vector<std::string> TakeSummaries(Clock::time_point now);

 private:
  struct Kind {
    Clock::time_point start;  // of the current interval
    std::size_t written = 0;
    std::uint64_t left_out = 0;
    std::string first_left_out;
  };

  // A kind whose interval starts at `now`.
  static Kind Fresh(Clock::time_point now);

  const std::size_t burst_;
  const Clock::duration interval_;
  std::map<std::string, Kind, std::less<>> kinds_;
};

}  // namespace zeroconfig::service
