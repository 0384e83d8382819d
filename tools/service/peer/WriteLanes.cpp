/*
 * Spreads tasks over threads that each drain a queue of their own, picked by the key's hash. A
 * lane's mutex guards its queue and flags, and its one condition variable serves both the worker
 * and those waiting for idleness, hence notify_all throughout.
 */
#include "WriteLanes.h"

#include <string>
#include <utility>

namespace zeroconfig::service {

WriteLanes::WriteLanes(std::size_t lanes, std::size_t depth) : depth_(depth) {
  for (std::size_t index = 0; index < lanes; ++index) {
    auto lane = std::make_unique<Lane>();
    // The lane is on the heap, so this reference stays valid when lanes_ grows and moves its
    // pointers.
    Lane& held = *lane;
    lanes_.push_back(std::move(lane));
    held.thread = std::thread([&held] { Run(held); });
  }
}

WriteLanes::~WriteLanes() {
  for (const auto& lane : lanes_) {
    {
      const std::lock_guard<std::mutex> lock(lane->mutex);
      lane->stopping = true;
    }
    lane->changed.notify_all();
  }
  // Joined only after every lane was told to stop, so they drain side by side.
  for (const auto& lane : lanes_) lane->thread.join();
}

bool WriteLanes::Submit(std::string_view key, std::function<void()> task) {
  Lane& lane = *lanes_[std::hash<std::string_view>{}(key) % lanes_.size()];
  const std::lock_guard<std::mutex> lock(lane.mutex);
  // The running task has left the queue and does not count towards depth_.
  if (lane.tasks.size() >= depth_) return false;
  lane.tasks.push_back(std::move(task));
  lane.changed.notify_all();
  return true;
}

bool WriteLanes::WaitUntilIdle(std::chrono::steady_clock::time_point deadline) {
  for (const auto& lane : lanes_) {
    std::unique_lock<std::mutex> lock(lane->mutex);
    if (!lane->changed.wait_until(lock, deadline,
                                  [&] { return lane->tasks.empty() && !lane->running; })) {
      return false;
    }
  }
  return true;
}

void WriteLanes::Run(Lane& lane) {
  std::unique_lock<std::mutex> lock(lane.mutex);
  for (;;) {
    lane.changed.wait(lock, [&] { return lane.stopping || !lane.tasks.empty(); });
    // Empty here means stopping; queued tasks still run first.
    if (lane.tasks.empty()) return;
    std::function<void()> task = std::move(lane.tasks.front());
    lane.tasks.pop_front();
    lane.running = true;
    lane.changed.notify_all();
    // Unlocked so that Submit need not wait for the task.
    lock.unlock();
    task();
    lock.lock();
    lane.running = false;
    lane.changed.notify_all();
  }
}

}  // namespace zeroconfig::service
