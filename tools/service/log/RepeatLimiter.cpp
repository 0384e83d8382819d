/*
 * Lets the first lines of each kind through and folds the rest of an interval into one summary.
 * Admit counts and TakeSummaries reports, both on the same map of kinds, so a caller has to keep
 * calling TakeSummaries: a kind with lines left out stays shut until its summary is taken.
 */
#include "RepeatLimiter.h"

#include "Text.h"

namespace zeroconfig::service {
namespace {

// How much of the first line left out a summary quotes.
constexpr std::size_t kQuoteLength = 160;

}  // namespace

RepeatLimiter::Kind RepeatLimiter::Fresh(Clock::time_point now) {
  Kind kind;
  kind.start = now;
  return kind;
}

bool RepeatLimiter::Admit(std::string_view kind, std::string_view line, Clock::time_point now) {
  auto found = kinds_.find(kind);
  if (found == kinds_.end()) found = kinds_.emplace(std::string(kind), Fresh(now)).first;
  Kind& state = found->second;
  // A quiet interval simply restarts here. One with lines left out must not, since that would lose
  // their count before it is reported.
  if (now - state.start >= interval_ && state.left_out == 0) state = Fresh(now);
  if (state.written < burst_) {
    ++state.written;
    return true;
  }
  if (state.left_out++ == 0) state.first_left_out = tools::Printable(line, kQuoteLength);
  return false;
}

std::vector<std::string> RepeatLimiter::TakeSummaries(Clock::time_point now) {
  std::vector<std::string> summaries;
  for (auto& [kind, state] : kinds_) {
    if (state.left_out == 0 || now - state.start < interval_) continue;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(interval_).count();
    summaries.push_back(std::to_string(state.left_out) + " more like this in " +
                        std::to_string(seconds) + " s: " + state.first_left_out);
    state = Fresh(now);
  }
  return summaries;
}

}  // namespace zeroconfig::service
