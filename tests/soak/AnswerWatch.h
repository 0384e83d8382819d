#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace zeroconfig::soak {

// Watches for silence: stretches in which at least one bus server and one
// service were up, by what the run's driver reports, and yet no query was
// answered. A service counts as up from when it serves until it is stopped;
// a server from when it accepts clients.
//
// The workers report answers (Answered, from any thread); the driver's
// reports of processes going up and down and the periodic Sample come from
// other threads.
class AnswerWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // The processes of a run, told apart by their role and a number.
  enum class Role { Server, Service };

  // A stretch of silence: when it began and how long it lasted.
  struct Silence {
    Clock::time_point began{};
    Clock::duration length{};
  };

  // Keeps every stretch of silence longer than `noted` for Silences().
  explicit AnswerWatch(Clock::duration noted) : noted_(noted) {}

  // A query was answered at `at`.
  void Answered(Clock::time_point at) noexcept;

  // The process `index` of `role` is up (or down) from `at` on.
  void SetUp(Role role, int index, bool up, Clock::time_point at);

  // Measures the present stretch of silence up to `now`, if one is going on.
  void Sample(Clock::time_point now);

  // The longest stretch of silence seen so far.
  Silence LongestSilence() const;

  // The stretches longer than the noted length, in the order they began.
  std::vector<Silence> Silences() const;

 private:
  bool Covered() const;  // at least one server and one service up; needs mutex_
  void MeasureLocked(Clock::time_point now);

  std::atomic<Clock::rep> last_answer_{Clock::time_point::min().time_since_epoch().count()};
  mutable std::mutex mutex_;
  std::set<std::pair<Role, int>> up_;
  Clock::time_point covered_since_{};  // valid while Covered()
  Silence longest_;
  const Clock::duration noted_;
  std::map<Clock::time_point, Clock::duration> long_silences_;  // by when they began
};

}  // namespace zeroconfig::soak
