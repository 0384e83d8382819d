/*
 * Counts an endpoint's work in relaxed atomics, which lose no update but set no order between the
 * counters, and keeps the last error's text under a mutex. A snapshot read while a handler records
 * may therefore show a request whose time or bucket is still to come.
 */
#include "EndpointStats.h"

#include <algorithm>

namespace zeroconfig::service {

void EndpointStats::RecordRequest(std::chrono::nanoseconds elapsed) noexcept {
  requests_.fetch_add(1, std::memory_order_relaxed);
  processing_ns_.fetch_add(elapsed.count(), std::memory_order_relaxed);
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // Finds the first bound not below the time: 0.0003 s gives index 2 (0.0005), a time equal to a
  // bound stays in that bound's bucket, and 2 s gives index 12, the extra last one.
  const auto bucket = static_cast<std::size_t>(
      std::lower_bound(kLatencyBounds.begin(), kLatencyBounds.end(), seconds) -
      kLatencyBounds.begin());
  latency_buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
}

void EndpointStats::RecordError(std::string_view error) {
  errors_.fetch_add(1, std::memory_order_relaxed);
  const std::lock_guard lock(last_error_mutex_);
  last_error_.assign(error);
}

void EndpointStats::RecordAnswer(std::size_t bytes) noexcept {
  answer_bytes_.fetch_add(bytes, std::memory_order_relaxed);
}

EndpointStats::Snapshot EndpointStats::Read() const {
  Snapshot snapshot;
  snapshot.requests = requests_.load(std::memory_order_relaxed);
  snapshot.errors = errors_.load(std::memory_order_relaxed);
  snapshot.processing_ns = processing_ns_.load(std::memory_order_relaxed);
  snapshot.answer_bytes = answer_bytes_.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < latency_buckets_.size(); ++i) {
    snapshot.latency_buckets[i] = latency_buckets_[i].load(std::memory_order_relaxed);
  }
  const std::lock_guard lock(last_error_mutex_);
  snapshot.last_error = last_error_;
  return snapshot;
}

}  // namespace zeroconfig::service
