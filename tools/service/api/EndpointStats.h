#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace zeroconfig::service {

// What one endpoint of the service (a subject it answers) has done since the
// service started: requests, errors and the last error, the time spent on
// them, the bytes of its answers and the spread of its answer times. The
// handlers of any number of threads record into it without a lock (only an
// error's text takes one), and a reader takes a snapshot at any time.
class EndpointStats {
 public:
  // Upper bounds of the answer time buckets, in seconds; the last bucket
  // (+Inf) takes the rest.
  static constexpr std::array<double, 12> kLatencyBounds = {
      0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.5, 1.0};

  struct Snapshot {
    std::uint64_t requests = 0;
    std::uint64_t errors = 0;
    std::string last_error;
    std::int64_t processing_ns = 0;  // the total
    std::uint64_t answer_bytes = 0;
    // Requests whose answer time was at most each bound, not cumulative;
    // the last entry counts those above every bound.
    std::array<std::uint64_t, kLatencyBounds.size() + 1> latency_buckets{};
  };

  EndpointStats(std::string name, std::string subject, std::string queue_group)
      : name_(std::move(name)),
        subject_(std::move(subject)),
        queue_group_(std::move(queue_group)) {}
  EndpointStats(const EndpointStats&) = delete;
  EndpointStats& operator=(const EndpointStats&) = delete;

  const std::string& name() const noexcept { return name_; }
  const std::string& subject() const noexcept { return subject_; }
  const std::string& queue_group() const noexcept { return queue_group_; }

  // One request handled in `elapsed`.
  void RecordRequest(std::chrono::nanoseconds elapsed) noexcept;
  // The request being handled failed with `error`: an answer that says so,
  // or none.
  void RecordError(std::string_view error);
  // An answer of `bytes` sent.
  void RecordAnswer(std::size_t bytes) noexcept;

  Snapshot Read() const;

 private:
  const std::string name_;
  const std::string subject_;
  const std::string queue_group_;
  std::atomic<std::uint64_t> requests_{0};
  std::atomic<std::uint64_t> errors_{0};
  std::atomic<std::int64_t> processing_ns_{0};
  std::atomic<std::uint64_t> answer_bytes_{0};
  std::array<std::atomic<std::uint64_t>, kLatencyBounds.size() + 1> latency_buckets_{};
  mutable std::mutex last_error_mutex_;
  std::string last_error_;
};

}  // namespace zeroconfig::service
