#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zeroconfig::service {

// Items, each due at one time (ns since the epoch), taken in the order they
// fall due. Scheduling, cancelling and taking an item cost O(log n), so a
// caller pays for what falls due, never for what waits. Not thread-safe:
// the owner guards it.
template <typename Item>
class DeadlineQueue {
 public:
  // Makes `item` due at `due_ns`, in place of any time it had.
  void Schedule(Item item, std::int64_t due_ns) {
    Cancel(item);
    due_.emplace(item, due_ns);
    order_.emplace(due_ns, item);
  }

  // Takes `item` out; nothing when it was not in.
  void Cancel(Item item) {
    const auto scheduled = due_.find(item);
    if (scheduled == due_.end()) return;
    order_.erase({scheduled->second, item});
    due_.erase(scheduled);
  }

  // When the first item falls due; none when the queue is empty.
  std::optional<std::int64_t> NextDue() const {
    if (order_.empty()) return std::nullopt;
    return order_.begin()->first;
  }

  // Takes out at most `most` items due at `now_ns` or before, earliest first.
  std::vector<Item> TakeDue(std::int64_t now_ns, std::size_t most) {
    std::vector<Item> taken;
    while (!order_.empty() && taken.size() < most && order_.begin()->first <= now_ns) {
      taken.push_back(order_.begin()->second);
      due_.erase(order_.begin()->second);
      order_.erase(order_.begin());
    }
    return taken;
  }

  void Clear() {
    order_.clear();
    due_.clear();
  }

  std::size_t size() const { return due_.size(); }

 private:
  std::set<std::pair<std::int64_t, Item>> order_;
  std::unordered_map<Item, std::int64_t> due_;
};

}  // namespace zeroconfig::service
