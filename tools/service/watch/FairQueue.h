#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zeroconfig::service {

// Work waiting by the client that sent it, taken in rounds: each round takes
// at most `per_round` items of every client that has any, clients in the
// order they began to wait. A client that sends without pause therefore adds
// at most `per_round` items to each round ahead of another client's. The
// queue holds at most `per_client` items of one client and `total` in all;
// an item beyond either is refused. Not thread-safe.
template <typename Item>
class FairQueue {
 public:
  struct Limits {
    std::size_t per_client;
    std::size_t per_round;
    std::size_t total;
  };

  // What Add did with an item.
  enum class Admission { Queued, ClientFull, QueueFull };

  explicit FairQueue(Limits limits) : limits_(limits) {}

  Admission Add(std::string_view client, Item item) {
    if (size_ >= limits_.total) return Admission::QueueFull;
    auto [entry, created] = waiting_.try_emplace(std::string(client));
    if (entry->second.size() >= limits_.per_client) return Admission::ClientFull;
    if (created) order_.push_back(entry->first);
    entry->second.push_back(std::move(item));
    ++size_;
    return Admission::Queued;
  }

  // The next round; empty when nothing waits.
  std::vector<Item> TakeRound() {
    std::vector<Item> round;
    std::deque<std::string> still_waiting;
    for (std::string& client : order_) {
      const auto entry = waiting_.find(client);
      std::deque<Item>& items = entry->second;
      for (std::size_t taken = 0; taken < limits_.per_round && !items.empty(); ++taken) {
        round.push_back(std::move(items.front()));
        items.pop_front();
      }
      if (items.empty()) {
        waiting_.erase(entry);
      } else {
        still_waiting.push_back(std::move(client));
      }
    }
    order_ = std::move(still_waiting);
    size_ -= round.size();
    return round;
  }

  std::size_t size() const noexcept { return size_; }

 private:
  const Limits limits_;
  std::unordered_map<std::string, std::deque<Item>> waiting_;  // by client
  std::deque<std::string> order_;                              // the clients waiting
  std::size_t size_ = 0;
};

}  // namespace zeroconfig::service
