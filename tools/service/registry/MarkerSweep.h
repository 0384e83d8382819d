#pragma once

#include <nats/nats.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace zeroconfig::service {

// Purges delete markers from a key-value bucket's stream once they are old
// enough that every instance following the bucket has seen them, on a
// thread of its own, so that churn of distinct keys does not leave the
// bucket growing until its age limit. A purge takes only the marker and
// what came before it on its key: a value stored after it stays. One that
// fails is left to the bucket's age limit. Thread-safe.
class MarkerSweep {
 public:
  // Purges through `js`, which must outlive the sweep, from `stream`.
  MarkerSweep(jsCtx* js, std::string stream);
  MarkerSweep(const MarkerSweep&) = delete;
  MarkerSweep& operator=(const MarkerSweep&) = delete;
  ~MarkerSweep();

  // Purges the marker at `sequence` on `subject` at `due_ns` (ns since the
  // epoch) or soon after.
  void Add(std::string subject, std::uint64_t sequence, std::int64_t due_ns);

  // Ends the thread; markers not yet purged are left to the age limit.
  void Stop() noexcept;

 private:
  struct Marker {
    std::string subject;
    std::uint64_t sequence;
    std::int64_t due_ns;
  };

  void Run();

  jsCtx* const js_;
  const std::string stream_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
  // In the order they were added, which is nearly the order they fall due.
  std::deque<Marker> markers_;
  std::thread thread_;
};

}  // namespace zeroconfig::service
