#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zeroconfig::service {

// How many of the registry's nodes are online and how many offline. The
// registry moves a node between the two under its own lock, where it changes
// the node's state; anyone reads them without that lock. Both counts live
// in one atomic word, so a reader sees a pair that held at one moment.
class NodeStates {
 public:
  struct Counts {
    std::size_t online = 0;
    std::size_t offline = 0;
  };

  // A node joins, in the state given.
  void Add(bool online) noexcept { word_.fetch_add(Unit(online), std::memory_order_relaxed); }
  // A node leaves, from the state given.
  void Remove(bool online) noexcept { word_.fetch_sub(Unit(online), std::memory_order_relaxed); }
  // A node goes from one state to the other; nothing when they are the same.
  void Move(bool was_online, bool online) noexcept {
    // One step, in the word's modular arithmetic, so no reader sees the
    // node in neither state.
    if (was_online == online) return;
    word_.fetch_add(Unit(online) - Unit(was_online), std::memory_order_relaxed);
  }
  void Clear() noexcept { word_.store(0, std::memory_order_relaxed); }

  Counts Read() const noexcept {
    const std::uint64_t word = word_.load(std::memory_order_relaxed);
    return {static_cast<std::size_t>(word >> kOnlineShift),
            static_cast<std::size_t>(word & kOfflineMask)};
  }

 private:
  // Each count takes half of the word, far above the registry's limit.
  static constexpr unsigned kOnlineShift = 32;
  static constexpr std::uint64_t kOfflineMask = (std::uint64_t{1} << kOnlineShift) - 1;
  static constexpr std::uint64_t Unit(bool online) noexcept {
    return online ? std::uint64_t{1} << kOnlineShift : 1;
  }

  std::atomic<std::uint64_t> word_{0};
};

}  // namespace zeroconfig::service
