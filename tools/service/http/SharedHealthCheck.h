#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "Health.h"

namespace zeroconfig::service {

// Runs a health check, which may wait on the bus for a while, on a thread
// of its own and once for all the probes that asked while none was under
// way, so that probes neither hold up the one asking them nor pile up.
class SharedHealthCheck {
 public:
  using Check = std::function<Health()>;

  // `done` runs on the check's thread after each check.
  SharedHealthCheck(Check check, std::function<void()> done);
  SharedHealthCheck(const SharedHealthCheck&) = delete;
  SharedHealthCheck& operator=(const SharedHealthCheck&) = delete;
  // Waits for a check under way.
  ~SharedHealthCheck();

  // Asks for a check that starts after this call; returns its number.
  std::uint64_t Ask();

  struct Result {
    std::uint64_t number = 0;  // of the last check done; 0 before the first
    Health health;
  };
  // The last check's result: it answers every ask whose number it reached.
  Result Latest() const;

 private:
  void Run();

  const Check check_;
  const std::function<void()> done_;
  mutable std::mutex mutex_;
  std::condition_variable asked_;
  bool stopping_ = false;
  bool wanted_ = false;
  std::uint64_t started_ = 0;
  Result latest_;
  std::thread thread_;
};

}  // namespace zeroconfig::service
