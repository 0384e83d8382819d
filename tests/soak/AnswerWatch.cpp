/*
 * Tracks how long queries go unanswered while the tested system is covered, meaning that up_ holds
 * at least one server and one service. Answered moves an atomic time forward without taking the
 * mutex, while SetUp and Sample take it and measure from that time. Silence is only recorded at
 * those two calls, so a stretch that ends with an answer counts up to the last measurement before
 * it.
 */
#include "AnswerWatch.h"

#include <algorithm>

namespace zeroconfig::soak {

void AnswerWatch::Answered(Clock::time_point at) noexcept {
  const Clock::rep ticks = at.time_since_epoch().count();
  Clock::rep last = last_answer_.load(std::memory_order_relaxed);
  // A failed exchange reloads last, so the loop also ends when another thread has stored a later
  // answer, and reports arriving out of order never move the time back.
  while (last < ticks && !last_answer_.compare_exchange_weak(last, ticks)) {
  }
}

void AnswerWatch::SetUp(Role role, int index, bool up, Clock::time_point at) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const bool was_covered = Covered();
  // A stretch that this report ends is measured up to its end.
  if (was_covered) MeasureLocked(at);
  if (up) {
    up_.emplace(role, index);
  } else {
    up_.erase({role, index});
  }
  // Only the change from uncovered to covered restarts the clock; a second server coming up leaves
  // it alone.
  if (!was_covered && Covered()) covered_since_ = at;
}

void AnswerWatch::Sample(Clock::time_point now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (Covered()) MeasureLocked(now);
}

AnswerWatch::Silence AnswerWatch::LongestSilence() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return longest_;
}

std::vector<AnswerWatch::Silence> AnswerWatch::Silences() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Silence> silences;
  for (const auto& [began, length] : long_silences_) silences.push_back({began, length});
  return silences;
}

bool AnswerWatch::Covered() const {
  const auto has = [this](Role role) {
    return std::any_of(up_.begin(), up_.end(), [role](const auto& up) { return up.first == role; });
  };
  return has(Role::Server) && has(Role::Service);
}

void AnswerWatch::MeasureLocked(Clock::time_point now) {
  const Clock::time_point last_answer{Clock::duration(last_answer_.load())};
  // Covered since 10 s, last answered at 14 s and measured at 20 s gives 6 s from 14 s.
  const Clock::time_point began = std::max(covered_since_, last_answer);
  const Clock::duration length = now - began;
  if (length > longest_.length) longest_ = {began, length};
  // Later samples of one stretch share its beginning as key, so they lengthen one entry.
  if (length > noted_) long_silences_[began] = std::max(long_silences_[began], length);
}

}  // namespace zeroconfig::soak
