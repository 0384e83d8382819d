#pragma once

#include <chrono>
#include <thread>

namespace zeroconfig::testing {

// Polls `condition` every 20 ms until it holds or `limit` has passed; true
// when it held. For what a test waits to see happen, never for a timing.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::steady_clock::duration limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace zeroconfig::testing
