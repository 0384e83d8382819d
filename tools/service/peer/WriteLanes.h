#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace zeroconfig::service {

// Runs the registry's writes on a few threads at once, so that many
// announcements, renewals and withdrawals are in flight together while each
// waits for the bucket's acknowledgement. The tasks of one key (one node)
// always take the same lane and so run in the order they came, one at a
// time: what one write of a node checks still holds when it writes. Tasks of
// different nodes overlap.
//
// Submit may be called from any thread and never waits: it refuses a task
// while the lane already holds `depth`, so that a burst of writes cannot
// hold up the bus's shared delivery thread, and with it the queries.
// WaitUntilIdle may be called from any thread but a lane's. The destructor
// runs every task submitted, then joins.
class WriteLanes {
 public:
  WriteLanes(std::size_t lanes, std::size_t depth);
  WriteLanes(const WriteLanes&) = delete;
  WriteLanes& operator=(const WriteLanes&) = delete;
  ~WriteLanes();

  // Queues `task` in the lane of `key`; false, and nothing queued, when the
  // lane is full.
  [[nodiscard]] bool Submit(std::string_view key, std::function<void()> task);

  // Returns once every task submitted so far has run, or at `deadline`,
  // whichever comes first: true when they all ran. What is left runs on.
  bool WaitUntilIdle(std::chrono::steady_clock::time_point deadline);

 private:
  struct Lane {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> tasks;
    bool running = false;  // a task taken from `tasks` is still under way
    bool stopping = false;
    std::thread thread;
  };

  static void Run(Lane& lane);

  const std::size_t depth_;
  std::vector<std::unique_ptr<Lane>> lanes_;
};

}  // namespace zeroconfig::service
